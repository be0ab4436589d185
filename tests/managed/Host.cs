// The editor's side of the boundary: the host resolver and the 13 services as managed callbacks,
// with a tracked allocator, version words the host can change and a job flag.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;

namespace Pixcomp.Managed {

    // How a failure report leaves the library's frames.
    public enum FailureMode {
        // The abort and check callbacks throw; the runtime carries the exception across the
        // library's native frames back to the managed caller (Mono does).
        Exception,
        // Calls go through the native trampoline, whose thunks leave by longjmp after the managed
        // callback has recorded the failure and returned; no managed frame is ever skipped.
        Trampoline,
    }

    // A failure report turned into an exception: the library's own through dravo_abort, or the
    // host's refusal of an access check.
    public sealed class PixcompFailure : Exception {
        public readonly string TypeName;
        readonly string text;

        public PixcompFailure(string typeName, string text) {
            TypeName = typeName;
            this.text = text;
        }

        public override string Message {
            get { return text; }
        }

        public override string ToString() {
            return TypeName + ": " + text;
        }
    }

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate IntPtr ResolverFn(IntPtr serviceName);

    public sealed class ManagedHost {
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void AbortFn(IntPtr exceptionTypeName, IntPtr message);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void HandleFn(IntPtr handle);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate uint HandleQueryFn(IntPtr handle);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate IntPtr MallocTrackedFn(long size, int alignment, int allocator,
                                        int callstacksToSkip);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void FreeTrackedFn(IntPtr memory, int allocator);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate uint IsExecutingJobFn();
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void SetNestedContainerFn(IntPtr handle, byte isNested);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate byte DecideCheckFn(int check, IntPtr handleCopy);

        // A version word counts releases from bit 3 up; bits 0-2 are access bits.
        const uint VersionStep = 8;
        const uint AccessBits = 7;
        const int WordsPerSlab = 4096;

        // Bool answers carry junk above the low byte, which the platform convention leaves
        // unspecified: the library must read the low byte alone.
        const uint BoolJunk = 0xA5C3E100;

        readonly FailureMode mode;
        readonly object gate = new object();
        // Every delegate handed to the library, kept for the life of the library: a collected
        // delegate would leave the library calling freed code.
        readonly List<Delegate> keptAlive = new List<Delegate>();
        readonly Dictionary<string, IntPtr> answers = new Dictionary<string, IntPtr>();
        readonly ResolverFn resolver;

        readonly List<string> requests = new List<string>();
        readonly List<string> calls = new List<string>();
        bool recording;
        readonly List<string> errors = new List<string>();
        // Live blocks of the tracked allocator by address, with their allocator label.
        readonly Dictionary<long, int> liveBlocks = new Dictionary<long, int>();
        int abortCount;

        IntPtr slab;
        int wordsUsed = WordsPerSlab;
        int nextSafetyId = 1;
        readonly IntPtr tempWord;
        readonly int tempSafetyId;

        [ThreadStatic]
        static PixcompFailure pending;

        public volatile bool ExecutingJob;

        public ManagedHost(FailureMode mode, Trampoline trampoline) {
            this.mode = mode;
            resolver = Keep(new ResolverFn(Resolve));
            AtomicSafetyHandle temp = NewHandle();
            tempWord = temp.VersionWord;
            tempSafetyId = temp.SafetyId;

            Answer(ServiceNames.IsDefaultValue, new HandleQueryFn(IsDefaultValue));
            Answer(ServiceNames.IsTempMemoryHandle, new HandleQueryFn(IsTempMemoryHandle));
            Answer(ServiceNames.GetTempMemoryHandle, new HandleFn(GetTempMemoryHandle));
            Answer(ServiceNames.Release, new HandleFn(Release));
            Answer(ServiceNames.Create, new HandleFn(Create));
            Answer(ServiceNames.SetNestedContainer, new SetNestedContainerFn(SetNestedContainer));
            Answer(ServiceNames.MallocTracked, new MallocTrackedFn(MallocTracked));
            Answer(ServiceNames.FreeTracked, new FreeTrackedFn(FreeTracked));
            Answer(ServiceNames.IsExecutingJob, new IsExecutingJobFn(IsExecutingJob));
            if (mode == FailureMode.Exception) {
                Answer(ServiceNames.Abort, new AbortFn(AbortAndThrow));
                Answer(ServiceNames.CheckRead, new HandleFn(h => CheckOrThrow(Check.Read, h)));
                Answer(ServiceNames.CheckWrite, new HandleFn(h => CheckOrThrow(Check.Write, h)));
                Answer(ServiceNames.CheckDeallocate,
                       new HandleFn(h => CheckOrThrow(Check.Deallocate, h)));
            } else {
                trampoline.Bind(Keep(new AbortFn(AbortAndRecord)),
                                Keep(new DecideCheckFn(DecideCheck)));
                answers[ServiceNames.Abort] = trampoline.AbortThunk;
                answers[ServiceNames.CheckRead] = trampoline.CheckReadThunk;
                answers[ServiceNames.CheckWrite] = trampoline.CheckWriteThunk;
                answers[ServiceNames.CheckDeallocate] = trampoline.CheckDeallocateThunk;
            }
        }

        public FailureMode Mode {
            get { return mode; }
        }

        // The host resolver to hand to dravo.initialize.
        public IntPtr Resolver {
            get { return Marshal.GetFunctionPointerForDelegate(resolver); }
        }

        T Keep<T>(T callback)
            where T : class {
            keptAlive.Add((Delegate)(object)callback);
            return callback;
        }

        void Answer(string name, Delegate callback) {
            keptAlive.Add(callback);
            answers[name] = Marshal.GetFunctionPointerForDelegate(callback);
        }

        IntPtr Resolve(IntPtr serviceName) {
            string name = Marshal.PtrToStringAnsi(serviceName);
            IntPtr address;
            lock (gate) {
                requests.Add(name);
                if (!answers.TryGetValue(name, out address)) {
                    errors.Add("resolver: unknown service \"" + name + "\"");
                }
            }
            return address;
        }

        // ---- Requests, recording, accounting -------------------------------------------------

        public List<string> TakeRequests() {
            lock (gate) {
                var taken = new List<string>(requests);
                requests.Clear();
                return taken;
            }
        }

        // Service calls as "Service(arguments)", in the order they arrive.
        public void StartRecording() {
            lock (gate) {
                calls.Clear();
                recording = true;
            }
        }

        public List<string> StopRecording() {
            lock (gate) {
                recording = false;
                return new List<string>(calls);
            }
        }

        void Record(string call) {
            lock (gate) {
                if (recording)
                    calls.Add(call);
            }
        }

        public int LiveBlocks {
            get { lock (gate) return liveBlocks.Count; }
        }

        public int AbortCount {
            get { return Volatile.Read(ref abortCount); }
        }

        public List<string> Errors {
            get { lock (gate) return new List<string>(errors); }
        }

        void Error(string error) {
            lock (gate) errors.Add(error);
        }

        // ---- Failure reports -----------------------------------------------------------------

        // The failure a trampoline call reported, for the managed caller to throw.
        public static PixcompFailure TakePending() {
            PixcompFailure failure = pending;
            pending = null;
            return failure;
        }

        PixcompFailure Report(IntPtr exceptionTypeName, IntPtr message) {
            Interlocked.Increment(ref abortCount);
            // The strings live in the library's frames, which are about to be left: copy them now.
            string typeName = Marshal.PtrToStringAnsi(exceptionTypeName);
            string text = Marshal.PtrToStringAnsi(message);
            Record("dravo_abort(" + typeName + ", " + text + ")");
            return new PixcompFailure(typeName, text);
        }

        void AbortAndThrow(IntPtr exceptionTypeName, IntPtr message) {
            throw Report(exceptionTypeName, message);
        }

        void AbortAndRecord(IntPtr exceptionTypeName, IntPtr message) {
            pending = Report(exceptionTypeName, message);
        }

        // ---- Safety handles ------------------------------------------------------------------

        enum Check { Read, Write, Deallocate }

        static readonly string[] CheckNames = { "CheckRead", "CheckWrite", "CheckDeallocate" };

        // Null when the check allows the access; the refusal otherwise.
        PixcompFailure Refusal(Check check, IntPtr handleAddress) {
            AtomicSafetyHandle handle = ReadHandle(handleAddress);
            Record(CheckNames[(int)check] + "(" + handle.SafetyId + ")");
            if (IsLive(handle))
                return null;
            return new PixcompFailure(
                ExceptionTypes.InvalidOperation,
                "The Native Container has been deallocated, it is not allowed to access it");
        }

        void CheckOrThrow(Check check, IntPtr handleCopy) {
            PixcompFailure refusal = Refusal(check, handleCopy);
            if (refusal != null)
                throw refusal;
        }

        byte DecideCheck(int check, IntPtr handleCopy) {
            PixcompFailure refusal = Refusal((Check)check, handleCopy);
            if (refusal == null)
                return 1;
            pending = refusal;
            return 0;
        }

        static AtomicSafetyHandle ReadHandle(IntPtr address) {
            return (AtomicSafetyHandle)Marshal.PtrToStructure(address, typeof(AtomicSafetyHandle));
        }

        static bool IsLive(AtomicSafetyHandle handle) {
            return handle.VersionWord != IntPtr.Zero &&
                   ((uint)handle.Version & ~AccessBits) == (ReadWord(handle) & ~AccessBits);
        }

        public static unsafe uint ReadWord(AtomicSafetyHandle handle) {
            return (uint)Volatile.Read(ref * (int*)handle.VersionWord);
        }

        // The host may change a version word at any time; the library reads it at every access.
        public static unsafe void WriteWord(AtomicSafetyHandle handle, uint value) {
            Volatile.Write(ref * (int*)handle.VersionWord, (int)value);
        }

        // A fresh handle as Create_Injected issues it. Words are never freed, so a stale handle
        // always points at a readable word.
        public AtomicSafetyHandle NewHandle() {
            lock (gate) {
                if (wordsUsed == WordsPerSlab) {
                    slab = Marshal.AllocHGlobal(WordsPerSlab * sizeof(uint));
                    wordsUsed = 0;
                }
                IntPtr word = slab + sizeof(uint) * wordsUsed++;
                Marshal.WriteInt32(word, (int)VersionStep);
                var handle = new AtomicSafetyHandle();
                handle.VersionWord = word;
                handle.Version = (int)VersionStep;
                handle.SafetyId = nextSafetyId++;
                return handle;
            }
        }

        static uint Bool(bool value) {
            return BoolJunk | (value ? 1u : 0u);
        }

        uint IsDefaultValue(IntPtr handleAddress) {
            AtomicSafetyHandle handle = ReadHandle(handleAddress);
            Record("IsDefaultValue(" + handle.SafetyId + ")");
            return Bool(handle.VersionWord == IntPtr.Zero && handle.Version == 0 &&
                        handle.SafetyId == 0);
        }

        uint IsTempMemoryHandle(IntPtr handleCopy) {
            AtomicSafetyHandle handle = ReadHandle(handleCopy);
            Record("IsTempMemoryHandle(" + handle.SafetyId + ")");
            return Bool(handle.VersionWord == tempWord);
        }

        void GetTempMemoryHandle(IntPtr zeroedHandle) {
            Record("GetTempMemoryHandle");
            var handle = new AtomicSafetyHandle();
            handle.VersionWord = tempWord;
            handle.Version = Marshal.ReadInt32(tempWord);
            handle.SafetyId = tempSafetyId;
            Marshal.StructureToPtr(handle, zeroedHandle, false);
        }

        void Release(IntPtr handleCopy) {
            AtomicSafetyHandle handle = ReadHandle(handleCopy);
            Record("Release(" + handle.SafetyId + ")");
            ReleaseHandle(handle);
        }

        unsafe void ReleaseHandle(AtomicSafetyHandle handle) {
            if (handle.VersionWord == IntPtr.Zero) {
                Error("Release_Injected: handle without a version word");
                return;
            }
            Interlocked.Add(ref * (int*)handle.VersionWord, (int)VersionStep);
        }

        void Create(IntPtr zeroedHandle) {
            AtomicSafetyHandle handle = NewHandle();
            Record("Create(" + handle.SafetyId + ")");
            Marshal.StructureToPtr(handle, zeroedHandle, false);
        }

        void SetNestedContainer(IntPtr handle, byte isNested) {
            Error("SetNestedContainer_Injected was called, though it never is");
        }

        uint IsExecutingJob() {
            Record("IsExecutingJob");
            return Bool(ExecutingJob);
        }

        // ---- Tracked allocator ---------------------------------------------------------------

        IntPtr MallocTracked(long size, int alignment, int allocator, int callstacksToSkip) {
            Record(string.Format("MallocTracked({0}, {1}, {2}, {3})", size, alignment, allocator,
                                 callstacksToSkip));
            // Marshal.AllocHGlobal is the C allocator here, whose blocks are 16-byte aligned.
            if (size < 0 || alignment <= 0 || alignment > 16 ||
                (alignment & (alignment - 1)) != 0) {
                Error(string.Format("MallocTracked: refused size {0} with alignment {1}", size,
                                    alignment));
                return IntPtr.Zero;
            }
            // Size 0 still gets a block of its own, so every live block has a unique address.
            IntPtr block;
            try {
                block = Marshal.AllocHGlobal(new IntPtr(Math.Max(size, 1)));
            } catch (OutOfMemoryException) {
                // An allocator answers null; a throw here would skip the trampoline's frame.
                return IntPtr.Zero;
            }
            lock (gate) {
                liveBlocks[(long)block] = allocator;
            }
            return block;
        }

        void FreeTracked(IntPtr memory, int allocator) {
            Record(string.Format("FreeTracked({0})", allocator));
            Free(memory, allocator);
        }

        void Free(IntPtr memory, int allocator) {
            lock (gate) {
                int label;
                if (!liveBlocks.TryGetValue((long)memory, out label)) {
                    errors.Add("FreeTracked: unknown block under label " + allocator);
                    return;
                }
                if (label != allocator) {
                    errors.Add(string.Format(
                        "FreeTracked: block of label {0} freed under label {1}", label, allocator));
                }
                liveBlocks.Remove((long)memory);
            }
            Marshal.FreeHGlobal(memory);
        }

        // ---- Views ---------------------------------------------------------------------------

        // A view spanning `length` elements at `data` with a fresh handle; label 1 says the host
        // keeps the memory.
        public NativeArray View(IntPtr data, int length) {
            var view = new NativeArray();
            view.Buffer = data;
            view.Length = length;
            view.MaxIndex = length - 1;
            view.Safety = NewHandle();
            view.Allocator = AllocatorLabels.HostKept;
            return view;
        }

        // The owner's disposal of an array the library handed over, such as the merged canvas:
        // the handle is released and a block of a host allocator label (2 to 63) freed.
        public void Dispose(ref NativeArray array) {
            ReleaseHandle(array.Safety);
            if (array.Buffer != IntPtr.Zero && array.Allocator >= 2 && array.Allocator <= 63) {
                Free(array.Buffer, array.Allocator);
            }
            array.Buffer = IntPtr.Zero;
            array.Allocator = 0;
        }

        // Frees the block a failed call obtained and, by design, left behind.
        public void ReclaimBlock(IntPtr block, int allocator) {
            Free(block, allocator);
        }

        // The blocks now live, for finding one that a failed call left behind.
        public List<IntPtr> LiveBlockAddresses() {
            lock (gate) {
                var addresses = new List<IntPtr>();
                foreach (long address in liveBlocks.Keys) addresses.Add(new IntPtr(address));
                return addresses;
            }
        }
    }

}  // namespace Pixcomp.Managed
