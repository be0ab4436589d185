// The records that cross between the editor and libpixcomp, written out with explicit layouts as
// the editor declares them, and the exact names by which it knows entries and services.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Pixcomp.Managed {

    [StructLayout(LayoutKind.Explicit, Size = 4)]
    public struct Color32 : IEquatable<Color32> {
        [FieldOffset(0)]
        public byte R;
        [FieldOffset(1)]
        public byte G;
        [FieldOffset(2)]
        public byte B;
        [FieldOffset(3)]
        public byte A;

        public Color32(byte r, byte g, byte b, byte a) {
            R = r;
            G = g;
            B = b;
            A = a;
        }

        public bool Equals(Color32 other) {
            return R == other.R && G == other.G && B == other.B && A == other.A;
        }

        public override string ToString() {
            return string.Format("({0}, {1}, {2}, {3})", R, G, B, A);
        }
    }

    [StructLayout(LayoutKind.Explicit, Size = 16)]
    public struct RectInt : IEquatable<RectInt> {
        [FieldOffset(0)]
        public int X;
        [FieldOffset(4)]
        public int Y;
        [FieldOffset(8)]
        public int Width;
        [FieldOffset(12)]
        public int Height;

        public RectInt(int x, int y, int width, int height) {
            X = x;
            Y = y;
            Width = width;
            Height = height;
        }

        public bool Equals(RectInt other) {
            return X == other.X && Y == other.Y && Width == other.Width && Height == other.Height;
        }

        public override string ToString() {
            return string.Format("({0}, {1}, {2}, {3})", X, Y, Width, Height);
        }
    }

    [StructLayout(LayoutKind.Explicit, Size = 8)]
    public struct Int2 {
        [FieldOffset(0)]
        public int X;
        [FieldOffset(4)]
        public int Y;
    }

    // VersionWord points at a 32-bit word the host owns; Version carries access bits in bits 0-2.
    [StructLayout(LayoutKind.Explicit, Size = 16)]
    public struct AtomicSafetyHandle {
        [FieldOffset(0)]
        public IntPtr VersionWord;
        [FieldOffset(8)]
        public int Version;
        [FieldOffset(12)]
        public int SafetyId;
    }

    [StructLayout(LayoutKind.Explicit, Size = 48)]
    public struct NativeArray {
        [FieldOffset(0)]
        public IntPtr Buffer;
        [FieldOffset(8)]
        public int Length;
        [FieldOffset(12)]
        public int MinIndex;
        [FieldOffset(16)]
        public int MaxIndex;
        [FieldOffset(20)]
        public int Reserved0;
        [FieldOffset(24)]
        public AtomicSafetyHandle Safety;
        [FieldOffset(40)]
        public int Allocator;
        [FieldOffset(44)]
        public int Reserved1;
    }

    [StructLayout(LayoutKind.Explicit, Size = 64)]
    public struct MergeOutput {
        [FieldOffset(0)]
        public RectInt CombinedRect;
        [FieldOffset(16)]
        public NativeArray MergedTexture;
    }

    public static class BlendModes {
        public const int Normal = 0;
        public const int Multiply = 1;
        public const int Darken = 4;
        public const int ColorBlend = 14;
    }

    // The allocator label of every array the library creates, and the one of views the host keeps.
    public static class AllocatorLabels {
        public const int HostKept = 1;
        public const int Library = 4;
    }

    public static class RecordLayout {
        struct Expected {
            public Type Record;
            public string Field;  // null for the record's size
            public int Value;

            public Expected(Type record, string field, int value) {
                Record = record;
                Field = field;
                Value = value;
            }
        }

        static readonly Expected[] Table = {
            new Expected(typeof(Color32), null, 4),
            new Expected(typeof(RectInt), null, 16),
            new Expected(typeof(Int2), null, 8),
            new Expected(typeof(AtomicSafetyHandle), null, 16),
            new Expected(typeof(AtomicSafetyHandle), "Version", 8),
            new Expected(typeof(AtomicSafetyHandle), "SafetyId", 12),
            new Expected(typeof(NativeArray), null, 48),
            new Expected(typeof(NativeArray), "Length", 8),
            new Expected(typeof(NativeArray), "MinIndex", 12),
            new Expected(typeof(NativeArray), "MaxIndex", 16),
            new Expected(typeof(NativeArray), "Safety", 24),
            new Expected(typeof(NativeArray), "Allocator", 40),
            new Expected(typeof(MergeOutput), null, 64),
            new Expected(typeof(MergeOutput), "MergedTexture", 16),
        };

        // Every size or offset that differs from the boundary's, as "Record.Field is N, not M".
        public static List<string> Mismatches() {
            var mismatches = new List<string>();
            foreach (Expected expected in Table) {
                int actual = expected.Field == null
                                 ? Marshal.SizeOf(expected.Record)
                                 : (int)Marshal.OffsetOf(expected.Record, expected.Field);
                if (actual != expected.Value) {
                    mismatches.Add(
                        string.Format("{0}{1} is {2}, not {3}", expected.Record.Name,
                                      expected.Field == null ? " size" : "." + expected.Field,
                                      actual, expected.Value));
                }
            }
            return mismatches;
        }

        // The managed and the marshalled size agree for blittable records; a difference means the
        // runtime would copy them on the way across, and writes through a reference would be lost.
        public static unsafe List<string> UnmanagedSizeMismatches() {
            var mismatches = new List<string>();
            Action<string, int, int> compare = (name, managed, marshalled) => {
                if (managed != marshalled) {
                    mismatches.Add(string.Format("{0}: sizeof {1}, marshalled {2}", name, managed,
                                                 marshalled));
                }
            };
            compare("NativeArray", sizeof(NativeArray), Marshal.SizeOf(typeof(NativeArray)));
            compare("MergeOutput", sizeof(MergeOutput), Marshal.SizeOf(typeof(MergeOutput)));
            compare("Color32", sizeof(Color32), Marshal.SizeOf(typeof(Color32)));
            return mismatches;
        }
    }

    // The exported names. An entry's name is its id alone; some ids begin with a digit.
    public static class EntryIds {
        public const string Exclusion = "c95600f9de518a085737386509d9b8d4";
        public const string MultiplyUnsignedByte = "2de8ddd22a8f6d0ef2b8eff2887c8633";
        public const string GetLuminosity = "b4029c39bb5da310eede85aa3cf2dce8";
        public const string GetCombinedRect = "e59d509ebc82e310a8a65f4e56b9f4eb";
        public const string IsEmptyImage = "d975fb982e0fa0205a255afb5261f506";
        public const string Subtract = "fb505ad7275baf2b23bc1be4b6236344";
        public const string Divide = "695035de84a6c938d76b2d5a542459e2";
        public const string Darken = "852e9911b6f7234136fa22e6c566a701";
        public const string ExclusionChannel = "233180522d2f5149a6f34e240be3c17a";
        public const string SetSaturation = "0e9b04385880bf494c03009166ae81c1";
        public const string Hue = "d40b89f31fe9ad4e980a7e29e801ac4c";
        public const string ScreenUnsignedByte = "e256ee98e7ae72608aa5eddede910370";
        public const string MinRef = "600d8348af754a677992c9ab11a02056";
        public const string FlipTextureY = "a75d4e681d117769f8788a26afc1504e";
        public const string ColorDodge = "9ae5cd7b9b78036ce6a237afc872882f";
        public const string DivideUnsignedByte = "02c339d986f05b6dfa1d96ab3677d293";
        public const string Addition = "b4b6044b4438966d5d1974c91fbe9992";
        public const string SetLuminosity = "053cdab268d86e7aa0aa081d7c85e0eb";
        public const string DodgeChannel = "494c7fbf602a6a7eb14fa946b73b8e7a";
        public const string Lighten = "952f1e3d042caa7e801b607f42221059";
        public const string Multiply = "8c703e8c2505e295a103d76dea16df43";
        public const string ColorBurn = "c5e67784c86f059c539830502812ad19";
        public const string BurnChannel = "2eb857af279ae9a5d1bf8f7dbc5db440";
        public const string Saturation = "ad3699e992ad3caab6e03ed442dc1e91";
        public const string Luminosity = "240d088b87174ab6281de7206ceecee7";
        public const string Overlay = "0cd19a5fce6e30b85645c47e1669eb02";
        public const string SoftLightChannel = "6ee2e97802c074b9e5f1d7ffea4f2084";
        public const string HardLight = "432a75fab10162bd17886c134f44d4bb";
        public const string Difference = "c536024319e748be9f5e73059761ff84";
        public const string Normal = "ccc5f9dabfd031c54db57eb2d49e7441";
        public const string HardLightChannel = "0abb28cca03bb5c54a93b39c6be28169";
        public const string Screen = "f6b4868c3e9ab1cc4af920af1a179ae7";
        public const string GetSaturation = "42e17513ae5868d852cab034d3883b3f";
        public const string ClipColor = "8ea40515283c22db9c9580616b6483bd";
        public const string MergeTextures = "56406dcfe2a5d4dccb8e6dbafae98dd9";
        public const string FitRectInsideRect = "58ac227ac14fbede967dc89b99f12766";
        public const string AddOpacity = "e4beef104b4efde37dc61fb3b586147b";
        public const string MaxRef = "301b5fee6ed3ceec14ef1172e5f55923";
        public const string DifferenceChannel = "05c5fea4d34568ee5edd4825a544542e";
        public const string SoftLight = "fb7559aa2f89f2ef8eccb60d658f8ea5";
        public const string ColorBlend = "a70fbc8cbb64e5f8db53d6f07a8e4bbe";
        public const string DivideChannel = "48c9dc79efe92efebeea9bdda6ff5768";

        // Table order: set-up binds the entries in this order.
        public static readonly string[] InTableOrder = {
            Exclusion,
            MultiplyUnsignedByte,
            GetLuminosity,
            GetCombinedRect,
            IsEmptyImage,
            Subtract,
            Divide,
            Darken,
            ExclusionChannel,
            SetSaturation,
            Hue,
            ScreenUnsignedByte,
            MinRef,
            FlipTextureY,
            ColorDodge,
            DivideUnsignedByte,
            Addition,
            SetLuminosity,
            DodgeChannel,
            Lighten,
            Multiply,
            ColorBurn,
            BurnChannel,
            Saturation,
            Luminosity,
            Overlay,
            SoftLightChannel,
            HardLight,
            Difference,
            Normal,
            HardLightChannel,
            Screen,
            GetSaturation,
            ClipColor,
            MergeTextures,
            FitRectInsideRect,
            AddOpacity,
            MaxRef,
            DifferenceChannel,
            SoftLight,
            ColorBlend,
            DivideChannel,
        };

        public const string Initialize = "dravo.initialize";
        public const string ExternalsPrefix = "dravo.initialize.externals.";
        public const string StaticsPrefix = "dravo.initialize.statics.";
    }

    public static class ServiceNames {
        const string Safety = "Kevra.Collections.LowLevel.Unsafe.AtomicSafetyHandle::";
        const string Utility = "Kevra.Collections.LowLevel.Unsafe.UnsafeUtility::";

        public const string Abort = "dravo_abort";
        public const string IsDefaultValue = Safety + "IsDefaultValue";
        public const string CheckRead = Safety + "CheckReadAndThrowNoEarlyOut_Injected";
        public const string CheckWrite = Safety + "CheckWriteAndThrowNoEarlyOut_Injected";
        public const string CheckDeallocate = Safety + "CheckDeallocateAndThrow_Injected";
        public const string IsTempMemoryHandle = Safety + "IsTempMemoryHandle_Injected";
        public const string GetTempMemoryHandle = Safety + "GetTempMemoryHandle_Injected";
        public const string Release = Safety + "Release_Injected";
        public const string Create = Safety + "Create_Injected";
        public const string SetNestedContainer = Safety + "SetNestedContainer_Injected";
        public const string MallocTracked = Utility + "MallocTracked";
        public const string FreeTracked = Utility + "FreeTracked";
        public const string IsExecutingJob =
            "Kevra.Jobs.LowLevel.Unsafe.JobsUtility::get_IsExecutingJob";
    }

    public static class ExceptionTypes {
        public const string IndexOutOfRange = "System.IndexOutOfRangeException";
        public const string InvalidOperation = "System.InvalidOperationException";
        public const string ArgumentOutOfRange = "System.ArgumentOutOfRangeException";
    }

}  // namespace Pixcomp.Managed
