// Expectations that end a check with a readable reason.
using System;
using System.Collections.Generic;

namespace Pixcomp.Managed {

    public sealed class CheckFailed : Exception {
        public CheckFailed(string reason) : base(reason) {}
    }

    public static class Expect {
        public static void Equal<T>(T expected, T actual, string what) {
            if (!EqualityComparer<T>.Default.Equals(expected, actual)) {
                throw new CheckFailed(
                    string.Format("{0}: expected {1}, got {2}", what, expected, actual));
            }
        }

        public static void True(bool condition, string what) {
            if (!condition)
                throw new CheckFailed(what);
        }

        public static void Sequence(IList<string> expected, IList<string> actual, string what) {
            int common = Math.Min(expected.Count, actual.Count);
            for (int i = 0; i < common; ++i) {
                if (expected[i] != actual[i]) {
                    throw new CheckFailed(
                        string.Format("{0}: item {1} is \"{2}\", expected \"{3}\"", what, i,
                                      actual[i], expected[i]));
                }
            }
            if (expected.Count != actual.Count) {
                throw new CheckFailed(string.Format("{0}: {1} items, expected {2}", what,
                                                    actual.Count, expected.Count));
            }
        }

        // failure is what the call threw, null when it returned.
        public static void Report(PixcompFailure failure, string typeName, string message,
                                  string what) {
            if (failure == null)
                throw new CheckFailed(what + ": returned instead of failing");
            Equal(typeName, failure.TypeName, what + ", exception type");
            Equal(message, failure.Message, what + ", message");
        }
    }

}  // namespace Pixcomp.Managed
