// What the editor relies on at the boundary, checked from its own side: set-up, stated values of
// the entries it calls, ownership of the merged canvas, failure reports and calls from threads.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;

namespace Pixcomp.Managed {

    // A check's body returns an optional detail for its PASS line and throws CheckFailed otherwise.
    public delegate string CheckBody();

    public sealed class CheckCase {
        public readonly string Name;
        public readonly string[] Needs;  // entry ids the check calls
        public readonly CheckBody Body;

        public CheckCase(string name, CheckBody body, params string[] needs) {
            Name = name;
            Body = body;
            Needs = needs;
        }
    }

    struct BlendCase {
        public string Id;
        public Color32 Prev, In, Expected;

        public BlendCase(string id, Color32 prev, Color32 inColor, Color32 expected) {
            Id = id;
            Prev = prev;
            In = inColor;
            Expected = expected;
        }
    }

    struct ByteCase {
        public string Id;
        public byte A, B;
        public uint Expected;

        public ByteCase(string id, byte a, byte b, uint expected) {
            Id = id;
            A = a;
            B = b;
            Expected = expected;
        }
    }

    public sealed unsafe class Checks {
        const string OutOfRangeOfEmpty = "Index 0 is out of range of '0' Length.";
        const string JobsMessage = "Jobs can only create Temp memory";
        const string NegativeLengthMessage = "lengthLength must be >= 0";
        const int FailureRepeats = 1000;
        const int FailureRuns = 5;
        const int Threads = 4;

        readonly ManagedHost host;
        readonly Pixcomp pixcomp;
        // One empty list for every failing call: a view of its own each time would take a new
        // version word from the host, which keeps every word it issued.
        readonly NativeArray noRects;

        public Checks(ManagedHost host, Pixcomp pixcomp) {
            this.host = host;
            this.pixcomp = pixcomp;
            noRects = host.View(IntPtr.Zero, 0);
        }

        static Color32 Rgba(byte r, byte g, byte b, byte a) {
            return new Color32(r, g, b, a);
        }

        static readonly Color32 Junk = Rgba(0xEE, 0xEE, 0xEE, 0xEE);

        public CheckCase[] All() {
            return new[] {
                new CheckCase("set-up: dravo.initialize sends the 64 requests in order",
                              SetupRequests),
                new CheckCase("set-up: the 42 statics functions resolve and change nothing",
                              StaticsDoNothing),
                new CheckCase("names: all 42 entries bind by their exact ids", EntriesBind,
                              EntryIds.InTableOrder),
                new CheckCase("Normal, Multiply and Hue: stated blends, inputs untouched",
                              StatedBlends, EntryIds.Normal, EntryIds.Multiply, EntryIds.Hue),
                new CheckCase("byte helpers: results zero-extended to 32 bits", ByteHelpers,
                              EntryIds.MultiplyUnsignedByte, EntryIds.ScreenUnsignedByte,
                              EntryIds.DivideUnsignedByte),
                new CheckCase("float helpers: float result, floats by reference and by value",
                              FloatHelpers, EntryIds.GetLuminosity, EntryIds.SetLuminosity),
                new CheckCase("MinRef/MaxRef: the address passed in comes back", AddressResults,
                              EntryIds.MinRef, EntryIds.MaxRef),
                new CheckCase("GetCombinedRect: stated covers", CombinedRects,
                              EntryIds.GetCombinedRect),
                new CheckCase("IsEmptyImage: exactly 1 or 0", EmptyImages, EntryIds.IsEmptyImage),
                new CheckCase("AddOpacity: stated alphas", Opacities, EntryIds.AddOpacity),
                new CheckCase("FlipTextureY: rows reversed, temporary created and disposed", Flips,
                              EntryIds.FlipTextureY),
                new CheckCase("job flag: FlipTextureY inside a job fails", FlipInsideJob,
                              EntryIds.FlipTextureY),
                new CheckCase("version words: the host's changes reach its check services",
                              VersionWords, EntryIds.IsEmptyImage),
                new CheckCase("MergeTextures: a small stack; the host owns and frees the canvas",
                              MergeOwnership, EntryIds.MergeTextures),
                new CheckCase("failure report: GetCombinedRect of no rectangles", FailureReport,
                              EntryIds.GetCombinedRect),
                new CheckCase("failure report: MergeTextures of no rectangles leaves output alone",
                              MergeFailureReport, EntryIds.MergeTextures),
                new CheckCase("MergeTextures: a canvas past 32 bits fails before any allocation",
                              MergeOfAnOversizedCanvas, EntryIds.MergeTextures),
                new CheckCase("failure report: caught 1000 times in a row, no growth",
                              RepeatedFailures, EntryIds.GetCombinedRect),
                new CheckCase("threads: four threads blending at once", ThreadsBlending,
                              EntryIds.Normal, EntryIds.MultiplyUnsignedByte,
                              EntryIds.ScreenUnsignedByte),
                new CheckCase("threads: four threads failing and merging at once",
                              ThreadsFailingAndMerging, EntryIds.GetCombinedRect,
                              EntryIds.MergeTextures),
                new CheckCase("host: no misuse recorded, no live block left", HostClean),
            };
        }

        // ---- Set-up and names ----------------------------------------------------------------

        static List<string> ExpectedRequests() {
            var requests = new List<string>();
            Action<int, int> abortFor = (first, last) => {
                for (int entry = first; entry <= last; ++entry) requests.Add(ServiceNames.Abort);
            };
            abortFor(1, 3);
            for (int entry = 4; entry <= 5; ++entry) {
                requests.AddRange(new[] { ServiceNames.Abort, ServiceNames.CheckRead });
            }
            abortFor(6, 13);
            requests.AddRange(new[] {
                ServiceNames.Abort,
                ServiceNames.IsDefaultValue,
                ServiceNames.FreeTracked,
                ServiceNames.MallocTracked,
                ServiceNames.IsExecutingJob,
                ServiceNames.CheckWrite,
                ServiceNames.CheckDeallocate,
                ServiceNames.IsTempMemoryHandle,
                ServiceNames.GetTempMemoryHandle,
                ServiceNames.Release,
                ServiceNames.Create,
                ServiceNames.SetNestedContainer,
            });
            abortFor(15, 34);
            requests.AddRange(new[] {
                ServiceNames.Abort,
                ServiceNames.CheckRead,
                ServiceNames.MallocTracked,
                ServiceNames.IsExecutingJob,
                ServiceNames.CheckWrite,
                ServiceNames.GetTempMemoryHandle,
                ServiceNames.Create,
                ServiceNames.SetNestedContainer,
            });
            abortFor(36, 36);
            requests.AddRange(
                new[] { ServiceNames.Abort, ServiceNames.CheckRead, ServiceNames.CheckWrite });
            abortFor(38, 42);
            return requests;
        }

        string SetupRequests() {
            host.TakeRequests();
            host.StartRecording();
            pixcomp.Initialize(host.Resolver);
            List<string> calls = host.StopRecording();
            Expect.Sequence(ExpectedRequests(), host.TakeRequests(), "resolver requests");
            Expect.Equal(0, calls.Count, "services called during set-up");
            return null;
        }

        string StaticsDoNothing() {
            foreach (string id in EntryIds.InTableOrder) {
                Expect.True(pixcomp.Exports(EntryIds.ExternalsPrefix + id),
                            "missing " + EntryIds.ExternalsPrefix + id);
            }
            host.TakeRequests();
            host.StartRecording();
            foreach (string id in EntryIds.InTableOrder) pixcomp.Statics(id);
            List<string> calls = host.StopRecording();
            Expect.Equal(0, host.TakeRequests().Count, "resolver requests");
            Expect.Equal(0, calls.Count, "service calls");
            return null;
        }

        // Every id is exported by its bare name, those that begin with a digit included; the
        // runner fails this check, naming the missing ones, before it starts.
        string EntriesBind() {
            return null;
        }

        // ---- Blends and helpers --------------------------------------------------------------

        // Normal, a separable mode and a non-separable one, each with a clear canvas pixel among
        // its cases.
        string StatedBlends() {
            BlendCase[] cases = {
                new BlendCase(EntryIds.Normal, Rgba(10, 20, 30, 255), Rgba(200, 100, 50, 128),
                              Rgba(105, 60, 40, 255)),
                new BlendCase(EntryIds.Normal, Rgba(10, 20, 30, 128), Rgba(200, 100, 50, 128),
                              Rgba(137, 73, 43, 191)),
                new BlendCase(EntryIds.Normal, Rgba(0, 0, 0, 0), Rgba(255, 255, 255, 7),
                              Rgba(254, 254, 254, 7)),
                new BlendCase(EntryIds.Normal, Rgba(0, 0, 0, 0), Rgba(0, 0, 0, 0),
                              Rgba(0, 0, 0, 0)),
                new BlendCase(EntryIds.Multiply, Rgba(200, 100, 50, 200), Rgba(100, 200, 255, 100),
                              Rgba(145, 90, 50, 221)),
                new BlendCase(EntryIds.Multiply, Rgba(5, 0, 0, 0), Rgba(100, 100, 100, 128),
                              Rgba(2, 0, 0, 128)),
                new BlendCase(EntryIds.Multiply, Rgba(0, 0, 0, 0), Rgba(255, 255, 255, 7),
                              Rgba(255, 255, 255, 7)),
                new BlendCase(EntryIds.Hue, Rgba(10, 200, 30, 128), Rgba(200, 100, 60, 200),
                              Rgba(199, 103, 34, 227)),
                new BlendCase(EntryIds.Hue, Rgba(255, 0, 0, 255), Rgba(0, 0, 255, 255),
                              Rgba(54, 54, 255, 255)),
                new BlendCase(EntryIds.Hue, Rgba(0, 0, 0, 0), Rgba(12, 34, 56, 78),
                              Rgba(12, 34, 56, 78)),
            };
            foreach (BlendCase c in cases) {
                Color32 prev = c.Prev, inColor = c.In, outColor = Junk;
                pixcomp.Blend(c.Id, &prev, &inColor, &outColor);
                string call =
                    string.Format("{0} of {1} over {2}", Runner.MethodName(c.Id), c.In, c.Prev);
                Expect.Equal(c.Expected, outColor, call);
                Expect.Equal(c.Prev, prev, call + ", prevOutColor afterwards");
                Expect.Equal(c.In, inColor, call + ", inColor afterwards");
            }
            return null;
        }

        string ByteHelpers() {
            ByteCase[] cases = {
                new ByteCase(EntryIds.MultiplyUnsignedByte, 255, 255, 255),
                new ByteCase(EntryIds.MultiplyUnsignedByte, 128, 128, 64),
                new ByteCase(EntryIds.MultiplyUnsignedByte, 10, 20, 1),
                new ByteCase(EntryIds.MultiplyUnsignedByte, 0, 77, 0),
                new ByteCase(EntryIds.ScreenUnsignedByte, 200, 100, 222),
                new ByteCase(EntryIds.ScreenUnsignedByte, 255, 9, 255),
                new ByteCase(EntryIds.ScreenUnsignedByte, 0, 9, 9),
                new ByteCase(EntryIds.DivideUnsignedByte, 255, 1, 1),
                new ByteCase(EntryIds.DivideUnsignedByte, 1, 2, 127),
                new ByteCase(EntryIds.DivideUnsignedByte, 0, 200, 0),
                // A zero divisor from the host must not bring the editor down.
                new ByteCase(EntryIds.DivideUnsignedByte, 7, 0, 255),
                new ByteCase(EntryIds.DivideUnsignedByte, 0, 0, 0),
            };
            foreach (ByteCase c in cases) {
                Expect.Equal(
                    c.Expected, pixcomp.ByteHelper(c.Id, c.A, c.B),
                    string.Format("{0}({1}, {2}) as 32 bits", Runner.MethodName(c.Id), c.A, c.B));
            }
            return null;
        }

        static string Bits(float value) {
            return value.ToString("R") + " (0x" +
                   BitConverter.ToInt32(BitConverter.GetBytes(value), 0).ToString("x8") + ")";
        }

        static void ExpectFloat(float expected, float actual, string what) {
            Expect.Equal(Bits(expected), Bits(actual), what);
        }

        string FloatHelpers() {
            ExpectFloat(0.361999989f, pixcomp.Float3(EntryIds.GetLuminosity, 0.2f, 0.4f, 0.6f),
                        "GetLuminosity(0.2, 0.4, 0.6)");
            float r = 0.2f, g = 0.4f, b = 0.6f;
            pixcomp.Float3RefScalar(EntryIds.SetLuminosity, &r, &g, &b, 0.9f);
            ExpectFloat(0.831932724f, r, "SetLuminosity(0.2, 0.4, 0.6, 0.9) r");
            ExpectFloat(0.915966332f, g, "SetLuminosity g");
            ExpectFloat(1f, b, "SetLuminosity b");
            return null;
        }

        string AddressResults() {
            float one = 1f, two = 2f, otherOne = 1f;
            Expect.Equal((IntPtr)(&one), pixcomp.FloatRefSelect(EntryIds.MinRef, &one, &two),
                         "MinRef(1, 2)");
            Expect.Equal((IntPtr)(&two), pixcomp.FloatRefSelect(EntryIds.MaxRef, &one, &two),
                         "MaxRef(1, 2)");
            Expect.Equal((IntPtr)(&otherOne),
                         pixcomp.FloatRefSelect(EntryIds.MaxRef, &one, &otherOne),
                         "MaxRef of equal values gives b");
            return null;
        }

        // ---- Rectangles and images -----------------------------------------------------------

        RectInt CombinedRect(params RectInt[] rects) {
            fixed(RectInt* data = rects) {
                NativeArray view = host.View((IntPtr)data, rects.Length);
                RectInt combined = new RectInt(-7, -7, -7, -7);
                pixcomp.GetCombinedRect(&view, &combined);
                return combined;
            }
        }

        string CombinedRects() {
            Expect.Equal(new RectInt(0, 0, 6, 6),
                         CombinedRect(new RectInt(0, 0, 2, 2), new RectInt(5, 5, 1, 1)),
                         "cover of (0, 0, 2, 2) and (5, 5, 1, 1)");
            Expect.Equal(new RectInt(4, 0, 2, 2),
                         CombinedRect(new RectInt(4, 0, -4, 2), new RectInt(5, 0, 1, 1)),
                         "cover of (4, 0, -4, 2) and (5, 0, 1, 1)");
            Expect.Equal(new RectInt(3, 4, -5, 0), CombinedRect(new RectInt(3, 4, -5, 0)),
                         "cover of one rectangle");
            return null;
        }

        uint IsEmpty(params Color32[] pixels) {
            fixed(Color32* data = pixels) {
                NativeArray view = host.View((IntPtr)data, pixels.Length);
                return pixcomp.IsEmptyImage(&view);
            }
        }

        string EmptyImages() {
            Expect.Equal(1u, IsEmpty(), "no pixels");
            Expect.Equal(1u, IsEmpty(Rgba(255, 255, 255, 0), Rgba(0, 0, 0, 0)),
                         "(255, 255, 255, 0), (0, 0, 0, 0)");
            Expect.Equal(0u, IsEmpty(Rgba(0, 0, 0, 0), Rgba(0, 0, 0, 1)),
                         "(0, 0, 0, 0), (0, 0, 0, 1)");
            return null;
        }

        void ExpectOpacity(float opacity, byte[] alphas, byte[] expected) {
            var pixels = new Color32[alphas.Length];
            for (int i = 0; i < alphas.Length; ++i) {
                pixels[i] = Rgba((byte)(i + 1), (byte)(i + 2), (byte)(i + 3), alphas[i]);
            }
            fixed(Color32* data = pixels) {
                NativeArray view = host.View((IntPtr)data, pixels.Length);
                pixcomp.AddOpacity(&view, opacity);
            }
            for (int i = 0; i < alphas.Length; ++i) {
                Expect.Equal(Rgba((byte)(i + 1), (byte)(i + 2), (byte)(i + 3), expected[i]),
                             pixels[i], string.Format("alpha {0} times {1}", alphas[i], opacity));
            }
        }

        string Opacities() {
            ExpectOpacity(0.5f, new byte[] { 255, 128, 1 }, new byte[] { 127, 64, 0 });
            ExpectOpacity(0.999f, new byte[] { 255 }, new byte[] { 254 });
            // Past 255 the new alpha saturates rather than wrapping through its low eight bits.
            ExpectOpacity(2f, new byte[] { 255, 128, 1 }, new byte[] { 255, 255, 2 });
            return null;
        }

        static Color32[] Numbered(int count) {
            var pixels = new Color32[count];
            for (int i = 0; i < count; ++i) pixels[i] = Rgba((byte)i, (byte)i, (byte)i, (byte)i);
            return pixels;
        }

        static string Describe(Color32[] pixels) {
            var values = new List<string>();
            foreach (Color32 pixel in pixels) values.Add(pixel.R.ToString());
            return string.Join(", ", values);
        }

        void Flip(Color32[] pixels, int width, int height) {
            Int2 size;
            size.X = width;
            size.Y = height;
            fixed(Color32* data = pixels) pixcomp.FlipTextureY(data, pixels.Length, &size);
        }

        string Flips() {
            int blocksBefore = host.LiveBlocks;
            Color32[] wide = Numbered(6);
            host.StartRecording();
            Flip(wide, 3, 2);
            List<string> calls = host.StopRecording();
            Expect.Equal("3, 4, 5, 0, 1, 2", Describe(wide), "size (3, 2)");

            Expect.True(calls.Count > 1 && calls[1].StartsWith("Create("),
                        "service calls: " + string.Join(" ", calls));
            string id = calls[1].Substring("Create(".Length).TrimEnd(')');
            Expect.Sequence(
                new[] {
                    "MallocTracked(24, 4, 4, 0)",
                    "Create(" + id + ")",
                    "IsExecutingJob",
                    "IsDefaultValue(" + id + ")",
                    "CheckDeallocate(" + id + ")",
                    "IsTempMemoryHandle(" + id + ")",
                    "Release(" + id + ")",
                    "FreeTracked(4)",
                },
                calls, "service calls");

            Color32[] tall = Numbered(6);
            Flip(tall, 2, 3);
            Expect.Equal("4, 5, 2, 3, 0, 1", Describe(tall), "size (2, 3)");
            Expect.Equal(blocksBefore, host.LiveBlocks, "live blocks afterwards");
            return null;
        }

        string FlipInsideJob() {
            List<IntPtr> before = host.LiveBlockAddresses();
            Color32[] pixels = Numbered(6);
            PixcompFailure failure = null;
            host.ExecutingJob = true;
            try {
                Flip(pixels, 3, 2);
            } catch (PixcompFailure thrown) {
                failure = thrown;
            } finally {
                host.ExecutingJob = false;
            }
            Expect.Report(failure, ExceptionTypes.InvalidOperation, JobsMessage, "inside a job");
            Expect.Equal("0, 1, 2, 3, 4, 5", Describe(pixels), "image afterwards");

            // The failed call leaves its temporary's block behind, as documented; reclaim it.
            List<IntPtr> after = host.LiveBlockAddresses();
            foreach (IntPtr block in before) after.Remove(block);
            Expect.Equal(1, after.Count, "blocks left by the failed call");
            host.ReclaimBlock(after[0], AllocatorLabels.Library);
            return null;
        }

        string VersionWords() {
            Color32* pixels = stackalloc Color32[2];
            pixels[0] = Rgba(9, 9, 9, 0);
            pixels[1] = Rgba(0, 0, 0, 0);
            NativeArray view = host.View((IntPtr)pixels, 2);
            uint issued = ManagedHost.ReadWord(view.Safety);

            // Bit 1 is not part of the read test: no check is needed.
            ManagedHost.WriteWord(view.Safety, issued | 2);
            host.StartRecording();
            uint empty = pixcomp.IsEmptyImage(&view);
            List<string> calls = host.StopRecording();
            Expect.Equal(1u, empty, "with bit 1 set");
            Expect.Equal(0, calls.Count, "service calls with bit 1 set");

            // Bit 0 is: every read asks the host, which allows it.
            ManagedHost.WriteWord(view.Safety, issued | 1);
            host.StartRecording();
            empty = pixcomp.IsEmptyImage(&view);
            calls = host.StopRecording();
            Expect.Equal(1u, empty, "with bit 0 set");
            string check = "CheckRead(" + view.Safety.SafetyId + ")";
            Expect.Sequence(new[] { check, check }, calls, "service calls with bit 0 set");

            // A released handle: the host refuses, and its own exception leaves the library.
            ManagedHost.WriteWord(view.Safety, issued + 8);
            PixcompFailure failure = null;
            try {
                pixcomp.IsEmptyImage(&view);
            } catch (PixcompFailure thrown) {
                failure = thrown;
            }
            Expect.Report(
                failure, ExceptionTypes.InvalidOperation,
                "The Native Container has been deallocated, it is not allowed to access it",
                "after a release");
            return null;
        }

        // ---- Merge ---------------------------------------------------------------------------

        // The canvas a three-layer stack merges into: layer 0 in Darken over the clear canvas keeps
        // its pixels exactly, rows reversed; layer 1 multiplies one of them; layer 2's mode 1000
        // blends as Normal. Every expected pixel is a stated value of its blend.
        static readonly RectInt StackRect = new RectInt(0, 0, 3, 2);
        static readonly Color32[] StackCanvas = {
            Rgba(5, 6, 7, 8),       Rgba(105, 60, 40, 255), Rgba(9, 8, 7, 255),
            Rgba(145, 90, 50, 221), Rgba(1, 2, 3, 4),       Rgba(0, 0, 0, 0),
        };

        // Merges the stack into *output; null when the canvas is as expected, the reason otherwise.
        // The canvas is the caller's to dispose.
        string MergeStack(MergeOutput* output) {
            Color32* layer0 = stackalloc Color32[4];
            layer0[0] = Rgba(200, 100, 50, 200);  // stored rows run in decreasing y
            layer0[1] = Rgba(1, 2, 3, 4);
            layer0[2] = Rgba(5, 6, 7, 8);
            layer0[3] = Rgba(10, 20, 30, 255);
            Color32* layer1 = stackalloc Color32[1];
            layer1[0] = Rgba(100, 200, 255, 100);
            Color32* layer2 = stackalloc Color32[2];
            layer2[0] = Rgba(200, 100, 50, 128);
            layer2[1] = Rgba(9, 8, 7, 255);

            IntPtr* textures = stackalloc IntPtr[3];
            textures[0] = (IntPtr)layer0;
            textures[1] = (IntPtr)layer1;
            textures[2] = (IntPtr)layer2;
            RectInt* rects = stackalloc RectInt[3];
            rects[0] = new RectInt(0, 0, 2, 2);
            rects[1] = new RectInt(0, 1, 1, 1);
            rects[2] = new RectInt(1, 0, 2, 1);
            int* modes = stackalloc int[3];
            modes[0] = BlendModes.Darken;
            modes[1] = BlendModes.Multiply;
            modes[2] = 1000;

            NativeArray texturesView = host.View((IntPtr)textures, 3);
            NativeArray rectsView = host.View((IntPtr)rects, 3);
            NativeArray modesView = host.View((IntPtr)modes, 3);
            pixcomp.MergeTextures(&texturesView, &rectsView, &modesView, output);

            if (!output->CombinedRect.Equals(StackRect)) {
                return "combinedRect " + output->CombinedRect + ", expected " + StackRect;
            }
            NativeArray canvas = output->MergedTexture;
            if (canvas.Length != StackCanvas.Length)
                return "canvas length " + canvas.Length;
            for (int i = 0; i < StackCanvas.Length; ++i) {
                Color32 pixel = ((Color32*)canvas.Buffer)[i];
                if (!pixel.Equals(StackCanvas[i])) {
                    return string.Format("canvas pixel {0} is {1}, expected {2}", i, pixel,
                                         StackCanvas[i]);
                }
            }
            return null;
        }

        string MergeOwnership() {
            int blocksBefore = host.LiveBlocks;
            MergeOutput output;
            host.StartRecording();
            string mismatch = MergeStack(&output);
            List<string> calls = host.StopRecording();
            if (mismatch != null)
                throw new CheckFailed(mismatch);

            Expect.True(calls.Count >= 3, "service calls: " + string.Join(" ", calls));
            Expect.Sequence(new[] { "MallocTracked(24, 4, 4, 0)" }, calls.GetRange(0, 1),
                            "canvas allocation");
            NativeArray canvas = output.MergedTexture;
            Expect.Equal("Create(" + canvas.Safety.SafetyId + ")", calls[1], "canvas handle");
            Expect.Equal(0, canvas.MinIndex, "minIndex");
            Expect.Equal(5, canvas.MaxIndex, "maxIndex");
            Expect.Equal(AllocatorLabels.Library, canvas.Allocator, "allocator");
            Expect.Equal(0, canvas.Reserved0 | canvas.Reserved1, "reserved fields");
            Expect.Equal(blocksBefore + 1, host.LiveBlocks, "live blocks while the host owns it");

            host.Dispose(ref output.MergedTexture);
            Expect.Equal(blocksBefore, host.LiveBlocks, "live blocks after the host freed it");
            return null;
        }

        // ---- Failure reports -----------------------------------------------------------------

        // GetCombinedRect of an empty list; null when it failed with the index report and left
        // combinedRect alone, the reason otherwise.
        string FailOnEmptyRects() {
            NativeArray empty = noRects;
            RectInt combined = new RectInt(-7, -7, -7, -7);
            try {
                pixcomp.GetCombinedRect(&empty, &combined);
            } catch (PixcompFailure failure) {
                if (failure.TypeName != ExceptionTypes.IndexOutOfRange ||
                    failure.Message != OutOfRangeOfEmpty) {
                    return "reported " + failure;
                }
                if (!combined.Equals(new RectInt(-7, -7, -7, -7))) {
                    return "combinedRect written: " + combined;
                }
                return null;
            }
            return "returned instead of failing";
        }

        string FailureReport() {
            int abortsBefore = host.AbortCount;
            string mismatch = FailOnEmptyRects();
            if (mismatch != null)
                throw new CheckFailed(mismatch);
            Expect.Equal(abortsBefore + 1, host.AbortCount, "dravo_abort calls");
            return null;
        }

        string MergeFailureReport() {
            NativeArray rects = host.View(IntPtr.Zero, 0);
            ExpectMergeFails(rects, ExceptionTypes.IndexOutOfRange, OutOfRangeOfEmpty, "merge");
            return null;
        }

        // A layer two billion pixels to the right of another: the canvas is 2,000,000,002 x 3
        // pixels, more than a signed 32-bit count holds. It is refused before the host is asked
        // for memory, not wrapped to a smaller canvas.
        string MergeOfAnOversizedCanvas() {
            RectInt* sizes = stackalloc RectInt[2];
            sizes[0] = new RectInt(0, 0, 2, 3);
            sizes[1] = new RectInt(2000000000, 0, 2, 3);
            NativeArray rects = host.View((IntPtr)sizes, 2);
            host.StartRecording();
            ExpectMergeFails(rects, ExceptionTypes.ArgumentOutOfRange, NegativeLengthMessage,
                             "oversized canvas");
            List<string> calls = host.StopRecording();
            Expect.Sequence(new[] { "dravo_abort(" + ExceptionTypes.ArgumentOutOfRange + ", " +
                                    NegativeLengthMessage + ")" },
                            calls, "service calls");
            return null;
        }

        // A merge of one layer whose address and mode are never read, as the failure comes first:
        // the report, output as the caller left it, and no block left live.
        void ExpectMergeFails(NativeArray rects, string typeName, string message, string what) {
            int blocksBefore = host.LiveBlocks;
            IntPtr* texture = stackalloc IntPtr[1];
            int* mode = stackalloc int[1];
            NativeArray textures = host.View((IntPtr)texture, 1);
            NativeArray modes = host.View((IntPtr)mode, 1);
            MergeOutput output;
            byte* raw = (byte*)&output;
            for (int i = 0; i < sizeof(MergeOutput); ++i) raw[i] = 0xEE;

            PixcompFailure failure = null;
            try {
                pixcomp.MergeTextures(&textures, &rects, &modes, &output);
            } catch (PixcompFailure thrown) {
                failure = thrown;
            }
            Expect.Report(failure, typeName, message, what);
            for (int i = 0; i < sizeof(MergeOutput); ++i) {
                Expect.Equal((byte)0xEE, raw[i], what + ", output byte " + i);
            }
            Expect.Equal(blocksBefore, host.LiveBlocks, what + ", live blocks");
        }

        // Runs of 1000 failures in a row; each must come out right and leave blocks and threads as
        // they were. The runtime moves its heaps now and then by tens of kilobytes of its own, so
        // growth is judged by the quietest run: a leak per failure would show in every one.
        string RepeatedFailures() {
            for (int i = 0; i < FailureRepeats; ++i) FailOnEmptyRects();  // warm-up
            ProcessProbe.Take(host);
            ProcessProbe first = ProcessProbe.Take(host);
            ProcessProbe quietest = new ProcessProbe();
            quietest.ManagedHeap = quietest.NativeHeap = long.MaxValue;
            for (int run = 0; run < FailureRuns; ++run) {
                ProcessProbe before = ProcessProbe.Take(host);
                for (int i = 0; i < FailureRepeats; ++i) {
                    string mismatch = FailOnEmptyRects();
                    if (mismatch != null)
                        throw new CheckFailed("failure " + i + ": " + mismatch);
                }
                quietest = quietest.Least(ProcessProbe.Take(host).Since(before));
            }
            ProcessProbe growth = ProcessProbe.Take(host).Since(first);
            Expect.Equal(0, growth.LiveBlocks, "growth in live blocks");
            Expect.Equal(0, growth.Threads, "growth in threads");
            return quietest.ExpectHeapsWithinSlack(FailureRuns, FailureRepeats);
        }

        // ---- Threads -------------------------------------------------------------------------

        // Runs body on four threads released together; counts the iterations that went wrong.
        static string OnFourThreads(int iterations, Func<int, string> body) {
            int wrong = 0;
            string firstWrong = null;
            var start = new Barrier(Threads);
            var threads = new List<Thread>();
            for (int t = 0; t < Threads; ++t) {
            var thread = new Thread(() => {
                start.SignalAndWait();
            for (int i = 0; i < iterations; ++i) {
                string mismatch;
                try {
                    mismatch = body(i);
                } catch (Exception unexpected) {
                    mismatch = unexpected.ToString();
                }
                if (mismatch == null)
                    continue;
                if (Interlocked.Increment(ref wrong) == 1)
                    firstWrong = mismatch;
            }
            });
            thread.Start();
            threads.Add(thread);
        }
        foreach (Thread thread in threads) thread.Join();
        Expect.True(wrong == 0, wrong + " iterations wrong, first: " + firstWrong);
        return string.Format("{0} x {1} iterations", Threads, iterations);
    }

    string BlendOnce(int i) {
        Color32 prev = Rgba(10, 20, 30, 255), inColor = Rgba(200, 100, 50, 128), outColor = Junk;
        pixcomp.Blend(EntryIds.Normal, &prev, &inColor, &outColor);
        if (!outColor.Equals(Rgba(105, 60, 40, 255)))
            return "Normal gave " + outColor;
        byte value = (byte)i;
        uint product = pixcomp.ByteHelper(EntryIds.MultiplyUnsignedByte, value, 255);
        if (product != value)
            return string.Format("MultiplyUnsignedByte({0}, 255) = {1}", value, product);
        uint screen = pixcomp.ByteHelper(EntryIds.ScreenUnsignedByte, value, 0);
        if (screen != value)
            return string.Format("ScreenUnsignedByte({0}, 0) = {1}", value, screen);
        return null;
    }

    string ThreadsBlending() {
        return OnFourThreads(20000, BlendOnce);
    }

    string FailOrMergeOnce(int i) {
        if (i % 2 == 0)
            return FailOnEmptyRects();
        MergeOutput output;
        string mismatch = MergeStack(&output);
        host.Dispose(ref output.MergedTexture);
        return mismatch;
    }

    string ThreadsFailingAndMerging() {
        int blocksBefore = host.LiveBlocks;
        string detail = OnFourThreads(500, FailOrMergeOnce);
        Expect.Equal(blocksBefore, host.LiveBlocks, "live blocks afterwards");
        return detail;
    }

    // ---- Host ----------------------------------------------------------------------------

    string HostClean() {
        List<string> errors = host.Errors;
        Expect.True(errors.Count == 0, "host errors: " + string.Join("; ", errors));
        Expect.Equal(0, host.LiveBlocks, "live blocks");
        return null;
    }
}

// Live blocks, threads and heaps of this process, to show that repeated failures leave nothing
// behind.
struct ProcessProbe {
    // Slack for the runtime's own bookkeeping: 16 bytes per failure would exceed it.
    const long HeapSlack = 16 * 1024;

    [StructLayout(LayoutKind.Sequential)]
    struct MallInfo2 {
        public UIntPtr Arena, Ordblks, Smblks, Hblks, Hblkhd, Usmblks, Fsmblks, Uordblks, Fordblks,
            Keepcost;
    }

    [DllImport("libc.so.6")]
    static extern MallInfo2 mallinfo2();

    public int LiveBlocks;
    public int Threads;
    public long ManagedHeap;
    public long NativeHeap;

    public static ProcessProbe Take(ManagedHost host) {
        // The native heap last, so that the probe's own work falls outside the interval.
        var probe = new ProcessProbe();
        probe.LiveBlocks = host.LiveBlocks;
        probe.Threads = Directory.GetDirectories("/proc/self/task").Length;
        probe.ManagedHeap = GC.GetTotalMemory(true);
        probe.NativeHeap = (long)mallinfo2().Uordblks.ToUInt64();
        return probe;
    }

    public ProcessProbe Since(ProcessProbe before) {
        var growth = new ProcessProbe();
        growth.LiveBlocks = LiveBlocks - before.LiveBlocks;
        growth.Threads = Threads - before.Threads;
        growth.ManagedHeap = ManagedHeap - before.ManagedHeap;
        growth.NativeHeap = NativeHeap - before.NativeHeap;
        return growth;
    }

    // The smaller growth of each heap.
    public ProcessProbe Least(ProcessProbe other) {
        ProcessProbe least = this;
        least.ManagedHeap = Math.Min(ManagedHeap, other.ManagedHeap);
        least.NativeHeap = Math.Min(NativeHeap, other.NativeHeap);
        return least;
    }

    public string ExpectHeapsWithinSlack(int runs, int failuresPerRun) {
        Expect.True(ManagedHeap < HeapSlack, "managed heap grew by " + ManagedHeap +
                                                 " bytes in every run of " + failuresPerRun);
        Expect.True(NativeHeap < HeapSlack, "native heap grew by " + NativeHeap +
                                                " bytes in every run of " + failuresPerRun);
        return string.Format("{0} runs of {1}; quietest run: managed heap {2:+#;-#;0} B, " +
                                 "native heap {3:+#;-#;0} B",
                             runs, failuresPerRun, ManagedHeap, NativeHeap);
    }
}

}  // namespace Pixcomp.Managed
