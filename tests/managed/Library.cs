// Loading libpixcomp by path and calling its entries by their exported names, either directly
// through delegates or through the native trampoline.
using System;
using System.Collections.Concurrent;
using System.Runtime.InteropServices;

namespace Pixcomp.Managed {

    // A shared object opened by path, its exports found by exact name.
    public sealed class SharedObject {
        [DllImport("libdl.so.2")]
        static extern IntPtr dlopen(string path, int flags);
        [DllImport("libdl.so.2")]
        static extern IntPtr dlsym(IntPtr handle, string name);
        [DllImport("libdl.so.2")]
        static extern IntPtr dlerror();

        const int RtldNow = 2;  // RTLD_LOCAL is 0

        readonly IntPtr handle;
        public readonly string Path;

        public SharedObject(string path) {
            Path = path;
            handle = dlopen(path, RtldNow);
            if (handle == IntPtr.Zero) {
                throw new DllNotFoundException(path + ": " + Marshal.PtrToStringAnsi(dlerror()));
            }
        }

        // Zero when the object does not export the name.
        public IntPtr Symbol(string name) {
            return dlsym(handle, name);
        }

        public IntPtr RequireSymbol(string name) {
            IntPtr address = Symbol(name);
            if (address == IntPtr.Zero)
                throw new EntryPointNotFoundException(Path + ": " + name);
            return address;
        }
    }

    public sealed class Trampoline {
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void BindFn(IntPtr abortService, IntPtr checkService);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate int CallFn(IntPtr entry, IntPtr ints, IntPtr floats, out ulong word,
                            out float real);

        public const int IntArguments = 6;
        public const int FloatArguments = 4;

        readonly BindFn bind;
        readonly CallFn call;
        public readonly IntPtr AbortThunk;
        public readonly IntPtr CheckReadThunk;
        public readonly IntPtr CheckWriteThunk;
        public readonly IntPtr CheckDeallocateThunk;

        public Trampoline(SharedObject native) {
            bind = Function<BindFn>(native, "TrampolineBind");
            call = Function<CallFn>(native, "TrampolineCall");
            AbortThunk = native.RequireSymbol("TrampolineAbort");
            CheckReadThunk = native.RequireSymbol("TrampolineCheckRead");
            CheckWriteThunk = native.RequireSymbol("TrampolineCheckWrite");
            CheckDeallocateThunk = native.RequireSymbol("TrampolineCheckDeallocate");
        }

        static T Function<T>(SharedObject native, string name)
            where T : class {
            return (T)(object)Marshal.GetDelegateForFunctionPointer(native.RequireSymbol(name),
                                                                    typeof(T));
        }

        // The managed callbacks the thunks call before they leave by longjmp; the caller keeps
        // them alive.
        public void Bind(Delegate abortService, Delegate checkService) {
            bind(Marshal.GetFunctionPointerForDelegate(abortService),
                 Marshal.GetFunctionPointerForDelegate(checkService));
        }

        // Calls entry with integer-class and float arguments in their order; throws the failure the
        // call reported. The result word is the whole of rax, the float the low lane of xmm0.
        public unsafe ulong Call(IntPtr entry, ulong[] ints, float[] floats, out float real) {
            ulong* intArguments = stackalloc ulong[IntArguments];
            float* floatArguments = stackalloc float[FloatArguments];
            for (int i = 0; i < ints.Length; ++i) intArguments[i] = ints[i];
            for (int i = 0; i < floats.Length; ++i) floatArguments[i] = floats[i];
            ulong word;
            int failed =
                call(entry, (IntPtr)intArguments, (IntPtr)floatArguments, out word, out real);
            if (failed == 0)
                return word;
            PixcompFailure failure = ManagedHost.TakePending();
            if (failure == null) {
                throw new InvalidOperationException("the trampoline left a call without a report");
            }
            throw failure;
        }
    }

    // The library's entries as the editor calls them. Byte and bool results are declared as the
    // full 32-bit register, so a result that is not zero-extended shows.
    public sealed unsafe class Pixcomp {
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void ResolverArgFn(IntPtr resolver);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void NoArgFn();
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void Pointer2Fn(IntPtr a, IntPtr b);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void Pointer3Fn(IntPtr a, IntPtr b, IntPtr c);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void Pointer4Fn(IntPtr a, IntPtr b, IntPtr c, IntPtr d);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate uint ByteFn(byte valA, byte valB);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate float Float3Fn(float r, float g, float b);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void Float3RefScalarFn(IntPtr r, IntPtr g, IntPtr b, float value);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate IntPtr FloatRefSelectFn(IntPtr a, IntPtr b);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate uint IsEmptyImageFn(IntPtr image);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void FlipTextureYFn(IntPtr texturePtr, int length, IntPtr size);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void AddOpacityFn(IntPtr texture, float opacity);

        static readonly float[] NoFloats = new float[0];

        readonly SharedObject library;
        readonly Trampoline trampoline;  // null when calls go directly
        readonly ConcurrentDictionary<string, Delegate> delegates =
            new ConcurrentDictionary<string, Delegate>();

        public Pixcomp(SharedObject library, Trampoline trampoline) {
            this.library = library;
            this.trampoline = trampoline;
        }

        public bool Exports(string name) {
            return library.Symbol(name) != IntPtr.Zero;
        }

        T Direct<T>(string name)
            where T : class {
            return (T)(object)delegates.GetOrAdd(name, n => Marshal.GetDelegateForFunctionPointer(
                                                           library.RequireSymbol(n), typeof(T)));
        }

        ulong Via(string name, ulong[] ints, float[] floats, out float real) {
            return trampoline.Call(library.RequireSymbol(name), ints, floats, out real);
        }

        ulong Via(string name, params ulong[] ints) {
            float unused;
            return Via(name, ints, NoFloats, out unused);
        }

        static ulong Word(void* address) {
            return (ulong)address;
        }

        static ulong Word(int value) {
            return (uint)value;
        }

        // ---- Set-up --------------------------------------------------------------------------

        public void Initialize(IntPtr resolver) {
            if (trampoline == null) {
                Direct<ResolverArgFn>(EntryIds.Initialize)(resolver);
            } else {
                Via(EntryIds.Initialize, (ulong)(long)resolver);
            }
        }

        public void Statics(string id) {
            string name = EntryIds.StaticsPrefix + id;
            if (trampoline == null) {
                Direct<NoArgFn>(name)();
            } else {
                Via(name);
            }
        }

        // ---- Blends and their helpers --------------------------------------------------------

        public void Blend(string id, Color32* prevOutColor, Color32* inColor, Color32* outColor) {
            if (trampoline == null) {
                Direct<Pointer3Fn>(id)((IntPtr)prevOutColor, (IntPtr)inColor, (IntPtr)outColor);
            } else {
                Via(id, Word(prevOutColor), Word(inColor), Word(outColor));
            }
        }

        // A byte helper's result as the whole 32-bit register. Through the trampoline the
        // arguments carry junk above their low byte, which the platform convention leaves
        // unspecified: the library must read the low byte alone.
        public uint ByteHelper(string id, byte valA, byte valB) {
            if (trampoline == null)
                return Direct<ByteFn>(id)(valA, valB);
            return (uint)Via(id, ByteArgument(valA), ByteArgument(valB));
        }

        static ulong ByteArgument(byte value) {
            return 0x5A3CE1A5C3E100UL | value;
        }

        public float Float3(string id, float r, float g, float b) {
            if (trampoline == null)
                return Direct<Float3Fn>(id)(r, g, b);
            float real;
            Via(id, new ulong[0], new[] { r, g, b }, out real);
            return real;
        }

        public void Float3RefScalar(string id, float* r, float* g, float* b, float value) {
            if (trampoline == null) {
                Direct<Float3RefScalarFn>(id)((IntPtr)r, (IntPtr)g, (IntPtr)b, value);
            } else {
                float unused;
                Via(id, new[] { Word(r), Word(g), Word(b) }, new[] { value }, out unused);
            }
        }

        public IntPtr FloatRefSelect(string id, float* a, float* b) {
            if (trampoline == null)
                return Direct<FloatRefSelectFn>(id)((IntPtr)a, (IntPtr)b);
            return (IntPtr)(long)Via(id, Word(a), Word(b));
        }

        // ---- Rectangles and images -----------------------------------------------------------

        public void GetCombinedRect(NativeArray* rects, RectInt* combinedRect) {
            if (trampoline == null) {
                Direct<Pointer2Fn>(EntryIds.GetCombinedRect)((IntPtr)rects, (IntPtr)combinedRect);
            } else {
                Via(EntryIds.GetCombinedRect, Word(rects), Word(combinedRect));
            }
        }

        // The bool result as the whole 32-bit register.
        public uint IsEmptyImage(NativeArray* image) {
            if (trampoline == null)
                return Direct<IsEmptyImageFn>(EntryIds.IsEmptyImage)((IntPtr)image);
            return (uint)Via(EntryIds.IsEmptyImage, Word(image));
        }

        public void FlipTextureY(Color32* texturePtr, int length, Int2* size) {
            if (trampoline == null) {
                Direct<FlipTextureYFn>(EntryIds.FlipTextureY)((IntPtr)texturePtr, length,
                                                              (IntPtr)size);
            } else {
                Via(EntryIds.FlipTextureY, Word(texturePtr), Word(length), Word(size));
            }
        }

        public void AddOpacity(NativeArray* texture, float opacity) {
            if (trampoline == null) {
                Direct<AddOpacityFn>(EntryIds.AddOpacity)((IntPtr)texture, opacity);
            } else {
                float unused;
                Via(EntryIds.AddOpacity, new[] { Word(texture) }, new[] { opacity }, out unused);
            }
        }

        public void MergeTextures(NativeArray* textures, NativeArray* textureSizes,
                                  NativeArray* blendModes, MergeOutput* output) {
            if (trampoline == null) {
                Direct<Pointer4Fn>(EntryIds.MergeTextures)((IntPtr)textures, (IntPtr)textureSizes,
                                                           (IntPtr)blendModes, (IntPtr)output);
            } else {
                Via(EntryIds.MergeTextures, Word(textures), Word(textureSizes), Word(blendModes),
                    Word(output));
            }
        }
    }

}  // namespace Pixcomp.Managed
