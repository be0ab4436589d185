// pixcomp driven from C#, the way the editor drives it. Usage:
//   mono pixcomp_managed.exe LIBPIXCOMP TRAMPOLINE [exception|trampoline]
// Without a mode both run, one after the other. One line per check; a check whose entries the
// library does not export fails without running and names them. Exits 1 when any check fails.
using System;
using System.Collections.Generic;
using System.Reflection;

namespace Pixcomp.Managed {

    public sealed class Runner {
        static readonly Dictionary<string, string> MethodNames = NamesOfIds();

        int passed, failed;

        static Dictionary<string, string> NamesOfIds() {
            var names = new Dictionary<string, string>();
            foreach (FieldInfo field in typeof(EntryIds).GetFields()) {
                if (field.IsLiteral)
                    names[(string)field.GetValue(null)] = field.Name;
            }
            return names;
        }

        public static string MethodName(string id) {
            string name;
            return MethodNames.TryGetValue(id, out name) ? name : id;
        }

        void Print(string verdict, string mode, string name, string detail) {
            Console.WriteLine("{0} [{1}] {2}{3}", verdict, mode, name,
                              string.IsNullOrEmpty(detail) ? "" : " (" + detail + ")");
        }

        public void Run(string mode, Pixcomp pixcomp, CheckCase check) {
            var missing = new List<string>();
            foreach (string id in check.Needs) {
                if (!pixcomp.Exports(id))
                    missing.Add(MethodName(id));
            }
            if (missing.Count > 0) {
                ++failed;
                Print("FAIL", mode, check.Name, "not exported: " + string.Join(", ", missing));
                return;
            }
            try {
                string detail = check.Body();
                ++passed;
                Print("PASS", mode, check.Name, detail);
            } catch (Exception failure) {
                ++failed;
                string reason = failure is CheckFailed ? failure.Message : failure.ToString();
                Print("FAIL", mode, check.Name, reason);
            }
        }

        public bool AnyFailed {
            get { return failed > 0; }
        }

        public string Summary() {
            return string.Format("{0} passed, {1} failed", passed, failed);
        }
    }

    public static class Program {
        // Hosts stay reachable for the life of the process: the library keeps their callbacks.
        static readonly List<ManagedHost> Hosts = new List<ManagedHost>();

        public static int Main(string[] args) {
            if (args.Length < 2 || args.Length > 3) {
                Console.Error.WriteLine(
                    "usage: pixcomp_managed.exe LIBPIXCOMP TRAMPOLINE [exception|trampoline]");
                return 2;
            }
            var modes = new List<FailureMode>();
            if (args.Length == 3) {
                modes.Add((FailureMode)Enum.Parse(typeof(FailureMode), args[2], true));
            } else {
                modes.Add(FailureMode.Exception);
                modes.Add(FailureMode.Trampoline);
            }

            var runner = new Runner();
            // Nothing else can be trusted when a record is laid out differently.
            runner.Run("layout", null,
                       new CheckCase("records: sizes and offsets of the boundary", CheckLayout));
            if (!runner.AnyFailed) {
                var library = new SharedObject(args[0]);
                var trampoline = new Trampoline(new SharedObject(args[1]));
                foreach (FailureMode mode in modes) RunMode(runner, mode, library, trampoline);
            }
            Console.WriteLine(runner.Summary());
            return runner.AnyFailed ? 1 : 0;
        }

        static string CheckLayout() {
            List<string> mismatches = RecordLayout.Mismatches();
            mismatches.AddRange(RecordLayout.UnmanagedSizeMismatches());
            Expect.True(mismatches.Count == 0, string.Join("; ", mismatches));
            return "NativeArray 48, MergeOutput 64";
        }

        static void RunMode(Runner runner, FailureMode mode, SharedObject library,
                            Trampoline trampoline) {
            var host = new ManagedHost(mode, trampoline);
            Hosts.Add(host);
            var pixcomp = new Pixcomp(library, mode == FailureMode.Trampoline ? trampoline : null);
            string name = mode.ToString().ToLowerInvariant();
            // The set-up check comes first and binds the library to this host.
            foreach (CheckCase check in new Checks(host, pixcomp).All()) {
                runner.Run(name, pixcomp, check);
            }
        }
    }

}  // namespace Pixcomp.Managed
