# The debug inventory: what the debug query tells a host about each entry. Declarations only; the
# table generator (GenerateDebugTables.cmake) derives documents, document order, sequence point
# ranges and checksum indices from it, finds the own methods' sequence points in the sources and
# checks every count against the one given here with each entry.
#
# Own methods are real functions of the library's sources. A method's points are its function's
# opening brace, its first statements in source order (a control head and each clause of a for
# head count as statements; inner block braces only fill in when the statements run out) and its
# closing brace. Engine methods stand for the operations the library performs in the engine's
# stead; their documents are the engine's sources and their points are synthetic.
#
# Only each entry's totals are given. A method has the same points in every entry that lists it,
# so a change to one method's count must be balanced in every entry that lists it: entries that
# list only own methods (the byte and float helpers) fix those methods' counts outright, while
# elsewhere an engine method listed in the same entries can take up the difference.

# ---- Documents ----------------------------------------------------------------------------------

pixcomp_debug_document(PixelBlends src/Editor/Tasks/PixelBlends.cpp)
pixcomp_debug_document(TextureTasks src/Editor/Tasks/TextureTasks.cpp)
pixcomp_debug_document(ImportUtilities src/Editor/Utilities/ImportUtilities.cpp)
pixcomp_debug_document(DravoString src/diagnostics/DravoString.cpp)

pixcomp_debug_document(Color /kevra/engine/Runtime/Math/Color.cs)
pixcomp_debug_document(Vector4 /kevra/engine/Runtime/Math/Vector4.cs)
pixcomp_debug_document(Color32 /kevra/engine/Runtime/Math/Color32.cs)
pixcomp_debug_document(Mathf /kevra/engine/Runtime/Math/Mathf.cs)
pixcomp_debug_document(RectInt /kevra/engine/Runtime/Geometry/RectInt.cs)
pixcomp_debug_document(NativeArray /kevra/engine/Collections/NativeArray.cs)
pixcomp_debug_document(AtomicSafetyHandle /kevra/engine/Collections/AtomicSafetyHandle.bindings.cs)
pixcomp_debug_document(UnsafeUtility /kevra/engine/Collections/Unsafe/UnsafeUtility.cs)
pixcomp_debug_document(UnsafeUtilityPatched /kevra/engine/Collections/Unsafe/UnsafeUtilityPatched.cs)

# ---- PixelBlends ----------------------------------------------------------------------------------

set(blend "Color32&, Color32&, Color32&")
set(bytes "uint8_t, uint8_t")
pixcomp_debug_method(PixelBlends.Normal PixelBlends 9 FUNCTION "PixelBlends::Normal(${blend})")
# The blend frame every mode but Normal runs: the clear test, the rule, the composite.
pixcomp_debug_method(PixelBlends.BlendPixel PixelBlends 5
                     FUNCTION "BlendPixel(${blend})")
foreach(mode Darken Multiply ColorBurn Lighten ColorDodge Addition Overlay SoftLight HardLight
             Difference Exclusion Subtract Divide Luminosity ColorBlend)
    pixcomp_debug_method(PixelBlends.${mode} PixelBlends 3 FUNCTION "PixelBlends::${mode}(${blend})")
endforeach()
# Screen's rule, p + i - MultiplyUnsignedByte(p, i), takes one statement more than the others.
pixcomp_debug_method(PixelBlends.Screen PixelBlends 4 FUNCTION "PixelBlends::Screen(${blend})")
# Hue and Saturation set the saturation before the luminosity.
pixcomp_debug_method(PixelBlends.Hue PixelBlends 5 FUNCTION "PixelBlends::Hue(${blend})")
pixcomp_debug_method(PixelBlends.Saturation PixelBlends 5 FUNCTION "PixelBlends::Saturation(${blend})")

pixcomp_debug_method(PixelBlends.MultiplyUnsignedByte PixelBlends 4
                     FUNCTION "PixelBlends::MultiplyUnsignedByte(${bytes})")
pixcomp_debug_method(PixelBlends.ScreenUnsignedByte PixelBlends 3
                     FUNCTION "PixelBlends::ScreenUnsignedByte(${bytes})")
pixcomp_debug_method(PixelBlends.DivideUnsignedByte PixelBlends 3
                     FUNCTION "PixelBlends::DivideUnsignedByte(${bytes})")

pixcomp_debug_method(PixelBlends.ExclusionChannel PixelBlends 4
                     FUNCTION "PixelBlends::ExclusionChannel(${bytes})")
pixcomp_debug_method(PixelBlends.DodgeChannel PixelBlends 9 FUNCTION "PixelBlends::DodgeChannel(${bytes})")
pixcomp_debug_method(PixelBlends.BurnChannel PixelBlends 9 FUNCTION "PixelBlends::BurnChannel(${bytes})")
pixcomp_debug_method(PixelBlends.DivideChannel PixelBlends 7 FUNCTION "PixelBlends::DivideChannel(${bytes})")
pixcomp_debug_method(PixelBlends.HardLightChannel PixelBlends 5
                     FUNCTION "PixelBlends::HardLightChannel(${bytes})")
pixcomp_debug_method(PixelBlends.SoftLightChannel PixelBlends 3
                     FUNCTION "PixelBlends::SoftLightChannel(${bytes})")
pixcomp_debug_method(PixelBlends.DifferenceChannel PixelBlends 3
                     FUNCTION "PixelBlends::DifferenceChannel(${bytes})")

pixcomp_debug_method(PixelBlends.GetLuminosity PixelBlends 3
                     FUNCTION "PixelBlends::GetLuminosity(float, float, float)")
pixcomp_debug_method(PixelBlends.GetSaturation PixelBlends 3
                     FUNCTION "PixelBlends::GetSaturation(float, float, float)")
pixcomp_debug_method(PixelBlends.SetLuminosity PixelBlends 7
                     FUNCTION "PixelBlends::SetLuminosity(float&, float&, float&, float)")
# Its two corrections, each a test with three channel updates in a block.
pixcomp_debug_method(PixelBlends.ClipColor PixelBlends 17
                     FUNCTION "PixelBlends::ClipColor(float&, float&, float&)")
pixcomp_debug_method(PixelBlends.SetSaturation PixelBlends 18
                     FUNCTION "PixelBlends::SetSaturation(float&, float&, float&, float)")
pixcomp_debug_method(PixelBlends.MinRef PixelBlends 5 FUNCTION "PixelBlends::MinRef(float&, float&)")
pixcomp_debug_method(PixelBlends.MaxRef PixelBlends 5 FUNCTION "PixelBlends::MaxRef(float&, float&)")
pixcomp_debug_method(PixelBlends.MidRef PixelBlends 9
                     FUNCTION "PixelBlends::MidRef(float&, float&, float&)")

# ---- TextureTasks and ImportUtilities -------------------------------------------------------------

# The class methods of GetCombinedRect, FlipTextureY and MergeTextures only forward to their
# bodies; the bodies hold the methods' code.
pixcomp_debug_method(TextureTasks.GetCombinedRect TextureTasks 8
                     FUNCTION "TextureTasks::GetCombinedRectBody(NativeArray<RectInt>&, RectInt&)")
pixcomp_debug_method(TextureTasks.FitRectInsideRect TextureTasks 10
                     FUNCTION "TextureTasks::FitRectInsideRect(RectInt&, RectInt&)")
pixcomp_debug_method(TextureTasks.FlipTextureY TextureTasks 26
                     FUNCTION "TextureTasks::FlipTextureYBody(Color32*, int32_t, int2&)")
pixcomp_debug_method(TextureTasks.AddOpacity TextureTasks 10
                     FUNCTION "TextureTasks::AddOpacity(NativeArray<Color32>&, float)")
pixcomp_debug_method(TextureTasks.ReadLayerRect TextureTasks 8
                     FUNCTION "ReadLayerRect(NativeArray<RectInt>&, int32_t)")
pixcomp_debug_method(TextureTasks.MergeTextures TextureTasks 12
                     FUNCTION "TextureTasks::MergeTexturesBody(NativeArray<intptr_t>&, NativeArray<RectInt>&, NativeArray<BlendModes>&, MergeOutput&)")
pixcomp_debug_method(ImportUtilities.IsEmptyImage ImportUtilities 8
                     FUNCTION "ImportUtilities::IsEmptyImage(NativeArray<Color32>&)")

# ---- DravoString: the formatter behind the index reports --------------------------------------

pixcomp_debug_method(DravoString.FormatPiece DravoString 26
                     FUNCTION "DravoString::Format(char*, int32_t&, int32_t, const char*, int32_t, int32_t)")
pixcomp_debug_method(DravoString.FormatNumber DravoString 14
                     FUNCTION "DravoString::Format(char*, int32_t&, int32_t, int32_t, int32_t)")
pixcomp_debug_method(DravoString.Put DravoString 6 FUNCTION "Put(char*, int32_t&, int32_t, char)")
pixcomp_debug_method(DravoString.AlignmentWidth DravoString 3 FUNCTION "AlignmentWidth(int32_t)")

# ---- Engine: colours and arithmetic -------------------------------------------------------------

# The clear test compares the canvas pixel, as a Color, with the clear colour through Vector4.
pixcomp_debug_method(Color.op_Equality Color 6 SIGNATURE "Kevra.Color::op_Equality(Kevra.Color, Kevra.Color)")
pixcomp_debug_method(Color.get_clear Color 3 SIGNATURE "Kevra.Color::get_clear()")
pixcomp_debug_method(Color.ToVector4 Color 5 SIGNATURE "Kevra.Color::op_Implicit(Kevra.Color): Kevra.Vector4")
pixcomp_debug_method(Vector4.op_Subtraction Vector4 6
                     SIGNATURE "Kevra.Vector4::op_Subtraction(Kevra.Vector4, Kevra.Vector4)")
pixcomp_debug_method(Vector4.SqrMagnitude Vector4 5 SIGNATURE "Kevra.Vector4::SqrMagnitude(Kevra.Vector4)")
pixcomp_debug_method(Color32.ToColor Color32 6
                     SIGNATURE "Kevra.Color32::op_Implicit(Kevra.Color32): Kevra.Color")
set(blend_frame Color.op_Equality Color.get_clear Color.ToVector4 Vector4.op_Subtraction
                Vector4.SqrMagnitude Color32.ToColor)

pixcomp_debug_method(Mathf.MinInt Mathf 3 SIGNATURE "Kevra.Mathf::Min(System.Int32, System.Int32)")
pixcomp_debug_method(Mathf.MaxInt Mathf 3 SIGNATURE "Kevra.Mathf::Max(System.Int32, System.Int32)")
pixcomp_debug_method(Mathf.Abs Mathf 3 SIGNATURE "Kevra.Mathf::Abs(System.Int32)")
pixcomp_debug_method(Mathf.Sqrt Mathf 11 SIGNATURE "Kevra.Mathf::Sqrt(System.Single)")
pixcomp_debug_method(Mathf.Min Mathf 3 SIGNATURE "Kevra.Mathf::Min(System.Single, System.Single)")
pixcomp_debug_method(Mathf.Max Mathf 3 SIGNATURE "Kevra.Mathf::Max(System.Single, System.Single)")
pixcomp_debug_method(Mathf.RoundToInt Mathf 11 SIGNATURE "Kevra.Mathf::RoundToInt(System.Single)")

# ---- Engine: rectangles, views, handles, memory ---------------------------------------------------

foreach(edge xMin yMin xMax yMax)
    pixcomp_debug_method(RectInt.get_${edge} RectInt 3 SIGNATURE "Kevra.RectInt::get_${edge}()")
    pixcomp_debug_method(RectInt.set_${edge} RectInt 4 SIGNATURE "Kevra.RectInt::set_${edge}(System.Int32)")
endforeach()
set(rect_edges RectInt.get_xMin RectInt.set_xMin RectInt.get_yMin RectInt.set_yMin
               RectInt.get_xMax RectInt.set_xMax RectInt.get_yMax RectInt.set_yMax)

set(view "Kevra.Collections.NativeArray`1")
set(handle "Kevra.Collections.LowLevel.Unsafe.AtomicSafetyHandle")
set(unsafe "Kevra.Collections.LowLevel.Unsafe.UnsafeUtility")
set(patched "Kevra.Collections.LowLevel.Unsafe.UnsafeUtilityPatched")

# A checked element read: the bounds test, the read test on the handle and, when the bounds test
# fails, the index report built with the formatter.
pixcomp_debug_method(NativeArray.get_Length NativeArray 4 SIGNATURE "${view}::get_Length()")
pixcomp_debug_method(NativeArray.get_Item NativeArray 9 SIGNATURE "${view}::get_Item(System.Int32)")
pixcomp_debug_method(NativeArray.CheckElementReadAccess NativeArray 12
                     SIGNATURE "${view}::CheckElementReadAccess(System.Int32)")
pixcomp_debug_method(NativeArray.IsIndexInRange NativeArray 6 SIGNATURE "${view}::IsIndexInRange(System.Int32)")
pixcomp_debug_method(NativeArray.FailOutOfRangeError NativeArray 10
                     SIGNATURE "${view}::FailOutOfRangeError(System.Int32)")
pixcomp_debug_method(NativeArray.get_MinIndex NativeArray 4 SIGNATURE "${view}::get_MinIndex()")
pixcomp_debug_method(NativeArray.get_MaxIndex NativeArray 4 SIGNATURE "${view}::get_MaxIndex()")
pixcomp_debug_method(NativeArray.IsRestrictedRange NativeArray 8 SIGNATURE "${view}::IsRestrictedRange()")
pixcomp_debug_method(NativeArray.ThrowIndexOutOfRange NativeArray 30
                     SIGNATURE "${view}::ThrowIndexOutOfRange(System.Int32)")
pixcomp_debug_method(NativeArray.ThrowRestrictedIndexOutOfRange NativeArray 40
                     SIGNATURE "${view}::ThrowRestrictedIndexOutOfRange(System.Int32)")
pixcomp_debug_method(NativeArray.NewReportBuffer NativeArray 12
                     SIGNATURE "${view}::NewReportBuffer(System.Int32)")
pixcomp_debug_method(NativeArray.AppendPiece NativeArray 28 SIGNATURE "${view}::AppendPiece(ReportBuffer&, TextPiece)")
pixcomp_debug_method(NativeArray.AppendText NativeArray 22
                     SIGNATURE "${view}::AppendText(ReportBuffer&, System.Byte*, System.Int32)")
pixcomp_debug_method(NativeArray.AppendNumber NativeArray 30
                     SIGNATURE "${view}::AppendNumber(ReportBuffer&, System.Int32)")
pixcomp_debug_method(NativeArray.TerminateReport NativeArray 8 SIGNATURE "${view}::TerminateReport(ReportBuffer&)")
pixcomp_debug_method(NativeArray.RaiseFailure NativeArray 10
                     SIGNATURE "${view}::RaiseFailure(System.String, System.Byte*)")
pixcomp_debug_method(AtomicSafetyHandle.CheckReadAndThrow AtomicSafetyHandle 32
                     SIGNATURE "${handle}::CheckReadAndThrow(${handle})")
pixcomp_debug_method(AtomicSafetyHandle.GetVersionWord AtomicSafetyHandle 12
                     SIGNATURE "${handle}::GetVersionWord(${handle})")
pixcomp_debug_method(AtomicSafetyHandle.IsVersionCurrent AtomicSafetyHandle 22
                     SIGNATURE "${handle}::IsVersionCurrent(${handle}, System.UInt32)")
pixcomp_debug_method(AtomicSafetyHandle.CopyHandle AtomicSafetyHandle 20
                     SIGNATURE "${handle}::CopyHandle(${handle})")
set(element_read NativeArray.get_Length NativeArray.get_Item NativeArray.CheckElementReadAccess
                 NativeArray.IsIndexInRange NativeArray.FailOutOfRangeError NativeArray.get_MinIndex
                 NativeArray.get_MaxIndex NativeArray.IsRestrictedRange
                 NativeArray.ThrowIndexOutOfRange NativeArray.ThrowRestrictedIndexOutOfRange
                 NativeArray.NewReportBuffer NativeArray.AppendPiece NativeArray.AppendText
                 NativeArray.AppendNumber NativeArray.TerminateReport NativeArray.RaiseFailure
                 DravoString.FormatPiece DravoString.FormatNumber DravoString.Put
                 DravoString.AlignmentWidth
                 AtomicSafetyHandle.CheckReadAndThrow AtomicSafetyHandle.GetVersionWord
                 AtomicSafetyHandle.IsVersionCurrent AtomicSafetyHandle.CopyHandle)

# Writes: through a checked element write, or through the address GetUnsafePtr hands out after
# the write test.
pixcomp_debug_method(NativeArray.set_Item NativeArray 28 SIGNATURE "${view}::set_Item(System.Int32, T)")
pixcomp_debug_method(NativeArray.CheckElementWriteAccess NativeArray 44
                     SIGNATURE "${view}::CheckElementWriteAccess(System.Int32)")
pixcomp_debug_method(NativeArray.GetUnsafePtr NativeArray 5 SIGNATURE "${view}::GetUnsafePtr()")
pixcomp_debug_method(AtomicSafetyHandle.CheckWriteAndThrow AtomicSafetyHandle 6
                     SIGNATURE "${handle}::CheckWriteAndThrow(${handle})")

# Creation of the library's own arrays (the canvas, the flip's temporary): the length test, the
# memory from the tracked allocator, the handle, the job test.
pixcomp_debug_method(NativeArray.ctor NativeArray 6
                     SIGNATURE "${view}::.ctor(System.Int32, Allocator, NativeArrayOptions)")
pixcomp_debug_method(NativeArray.Allocate NativeArray 14
                     SIGNATURE "${view}::Allocate(System.Int32, Allocator, ${view}&)")
pixcomp_debug_method(NativeArray.CheckAllocateArguments NativeArray 5
                     SIGNATURE "${view}::CheckAllocateArguments(System.Int32, Allocator)")
pixcomp_debug_method(UnsafeUtilityPatched.SizeOf UnsafeUtilityPatched 3 SIGNATURE "${patched}::SizeOf<T>()")
pixcomp_debug_method(UnsafeUtilityPatched.AlignOf UnsafeUtilityPatched 3 SIGNATURE "${patched}::AlignOf<T>()")
pixcomp_debug_method(AtomicSafetyHandle.Create AtomicSafetyHandle 6 SIGNATURE "${handle}::Create()")
pixcomp_debug_method(UnsafeUtility.MallocTracked UnsafeUtility 5
                     SIGNATURE "${unsafe}::MallocTracked(System.Int64, System.Int32, Allocator, System.Int32)")
set(creation NativeArray.ctor NativeArray.Allocate NativeArray.CheckAllocateArguments
             UnsafeUtilityPatched.SizeOf UnsafeUtilityPatched.AlignOf AtomicSafetyHandle.Create
             UnsafeUtility.MallocTracked)

# The flip's row copies, with their null tests, and the disposal of its temporary: the disposal
# test, the handle's release (with the deallocation test and the temp-memory exchange) and the
# free.
pixcomp_debug_method(UnsafeUtilityPatched.MemCpy UnsafeUtilityPatched 6
                     SIGNATURE "${patched}::MemCpy(System.Void*, System.Void*, System.Int64)")
pixcomp_debug_method(NativeArray.Dispose NativeArray 11 SIGNATURE "${view}::Dispose()")
pixcomp_debug_method(AtomicSafetyHandle.Release AtomicSafetyHandle 8 SIGNATURE "${handle}::Release(${handle})")
pixcomp_debug_method(UnsafeUtility.FreeTracked UnsafeUtility 4
                     SIGNATURE "${unsafe}::FreeTracked(System.Void*, Allocator)")

# The merge's cleared canvas (its null test and fill), its unchecked layer reads and the canvas
# record it hands back.
pixcomp_debug_method(UnsafeUtility.MemClear UnsafeUtility 56 SIGNATURE "${unsafe}::MemClear(System.Void*, System.Int64)")
pixcomp_debug_method(UnsafeUtility.ReadArrayElement UnsafeUtility 44
                     SIGNATURE "${unsafe}::ReadArrayElement<T>(System.Void*, System.Int32)")
pixcomp_debug_method(NativeArray.ToRecord NativeArray 41 SIGNATURE "${view}::ToRecord()")

# ---- Entries ------------------------------------------------------------------------------------

# A blend mode: its own method, the blend frame, the rule's helpers, Normal, then the engine's
# arithmetic and the clear test's colour operations.
macro(blend_entry index mode m d p)
    pixcomp_debug_entry(${index} M ${m} D ${d} P ${p}
                        METHODS PixelBlends.${mode} PixelBlends.BlendPixel ${ARGN} ${blend_frame})
endmacro()
set(hue_saturation PixelBlends.GetSaturation PixelBlends.SetSaturation PixelBlends.MinRef
                   PixelBlends.MaxRef PixelBlends.MidRef PixelBlends.GetLuminosity
                   PixelBlends.SetLuminosity PixelBlends.ClipColor PixelBlends.Normal Mathf.Max
                   Mathf.Min Mathf.RoundToInt)
set(luminosity PixelBlends.GetLuminosity PixelBlends.SetLuminosity PixelBlends.ClipColor
               PixelBlends.Normal Mathf.Min Mathf.Max Mathf.RoundToInt)
set(hard_light PixelBlends.HardLightChannel PixelBlends.MultiplyUnsignedByte
               PixelBlends.ScreenUnsignedByte PixelBlends.Normal)

blend_entry(1 Exclusion 11 4 56 PixelBlends.ExclusionChannel PixelBlends.MultiplyUnsignedByte
            PixelBlends.Normal)
pixcomp_debug_entry(2 M 1 D 1 P 4 METHODS PixelBlends.MultiplyUnsignedByte)
pixcomp_debug_entry(3 M 1 D 1 P 3 METHODS PixelBlends.GetLuminosity)
pixcomp_debug_entry(4 M 34 D 5 P 418 METHODS TextureTasks.GetCombinedRect
                    TextureTasks.FitRectInsideRect ${rect_edges} ${element_read})
pixcomp_debug_entry(5 M 25 D 4 P 380 METHODS ImportUtilities.IsEmptyImage ${element_read})
blend_entry(6 Subtract 10 5 51 PixelBlends.Normal Mathf.MaxInt)
blend_entry(7 Divide 11 4 58 PixelBlends.DivideChannel PixelBlends.DivideUnsignedByte
            PixelBlends.Normal)
blend_entry(8 Darken 9 4 48 PixelBlends.Normal)
pixcomp_debug_entry(9 M 2 D 1 P 8 METHODS PixelBlends.ExclusionChannel
                    PixelBlends.MultiplyUnsignedByte)
pixcomp_debug_entry(10 M 4 D 1 P 37 METHODS PixelBlends.SetSaturation PixelBlends.MinRef
                    PixelBlends.MaxRef PixelBlends.MidRef)
blend_entry(11 Hue 20 5 134 ${hue_saturation})
pixcomp_debug_entry(12 M 2 D 1 P 7 METHODS PixelBlends.ScreenUnsignedByte
                    PixelBlends.MultiplyUnsignedByte)
pixcomp_debug_entry(13 M 1 D 1 P 5 METHODS PixelBlends.MinRef)
pixcomp_debug_entry(14 M 15 D 5 P 118 METHODS TextureTasks.FlipTextureY ${creation}
                    NativeArray.RaiseFailure NativeArray.GetUnsafePtr
                    AtomicSafetyHandle.CheckWriteAndThrow UnsafeUtilityPatched.MemCpy
                    NativeArray.Dispose AtomicSafetyHandle.Release UnsafeUtility.FreeTracked)
blend_entry(15 ColorDodge 11 4 60 PixelBlends.DodgeChannel PixelBlends.DivideUnsignedByte
            PixelBlends.Normal)
pixcomp_debug_entry(16 M 1 D 1 P 3 METHODS PixelBlends.DivideUnsignedByte)
blend_entry(17 Addition 10 5 51 PixelBlends.Normal Mathf.MinInt)
pixcomp_debug_entry(18 M 5 D 2 P 33 METHODS PixelBlends.SetLuminosity PixelBlends.GetLuminosity
                    PixelBlends.ClipColor Mathf.Min Mathf.Max)
pixcomp_debug_entry(19 M 2 D 1 P 12 METHODS PixelBlends.DodgeChannel PixelBlends.DivideUnsignedByte)
blend_entry(20 Lighten 9 4 48 PixelBlends.Normal)
blend_entry(21 Multiply 10 4 52 PixelBlends.MultiplyUnsignedByte PixelBlends.Normal)
blend_entry(22 ColorBurn 11 4 60 PixelBlends.BurnChannel PixelBlends.DivideUnsignedByte
            PixelBlends.Normal)
pixcomp_debug_entry(23 M 2 D 1 P 12 METHODS PixelBlends.BurnChannel PixelBlends.DivideUnsignedByte)
blend_entry(24 Saturation 20 5 134 ${hue_saturation})
blend_entry(25 Luminosity 15 5 92 ${luminosity})
blend_entry(26 Overlay 12 4 60 ${hard_light})
pixcomp_debug_entry(27 M 2 D 2 P 14 METHODS PixelBlends.SoftLightChannel Mathf.Sqrt)
blend_entry(28 HardLight 12 4 60 ${hard_light})
blend_entry(29 Difference 11 5 54 PixelBlends.DifferenceChannel PixelBlends.Normal Mathf.Abs)
pixcomp_debug_entry(30 M 1 D 1 P 9 METHODS PixelBlends.Normal)
pixcomp_debug_entry(31 M 3 D 1 P 12 METHODS PixelBlends.HardLightChannel
                    PixelBlends.MultiplyUnsignedByte PixelBlends.ScreenUnsignedByte)
blend_entry(32 Screen 10 4 53 PixelBlends.MultiplyUnsignedByte PixelBlends.Normal)
pixcomp_debug_entry(33 M 3 D 2 P 9 METHODS PixelBlends.GetSaturation Mathf.Max Mathf.Min)
pixcomp_debug_entry(34 M 4 D 2 P 26 METHODS PixelBlends.ClipColor PixelBlends.GetLuminosity
                    Mathf.Min Mathf.Max)

# The merge: the canvas rectangle, the checked reads of the three views, every blend mode with
# its helpers, and the canvas's creation, checked writes and hand-over.
set(all_blends)
foreach(method IN LISTS PIXCOMP_DEBUG_METHODS)
    if(PIXCOMP_DEBUG_METHOD_${method}_DOCUMENT STREQUAL "PixelBlends")
        list(APPEND all_blends ${method})
    endif()
endforeach()
pixcomp_debug_entry(35 M 100 D 12 P 957 METHODS TextureTasks.MergeTextures
                    TextureTasks.GetCombinedRect TextureTasks.FitRectInsideRect
                    TextureTasks.ReadLayerRect ${rect_edges}
                    ${element_read} NativeArray.set_Item NativeArray.CheckElementWriteAccess
                    AtomicSafetyHandle.CheckWriteAndThrow ${all_blends} ${blend_frame}
                    Mathf.MinInt Mathf.MaxInt Mathf.Abs Mathf.Sqrt Mathf.Min Mathf.Max
                    Mathf.RoundToInt ${creation} UnsafeUtility.MemClear
                    UnsafeUtility.ReadArrayElement NativeArray.ToRecord)
pixcomp_debug_entry(36 M 9 D 2 P 38 METHODS TextureTasks.FitRectInsideRect ${rect_edges})
pixcomp_debug_entry(37 M 27 D 4 P 393 METHODS TextureTasks.AddOpacity ${element_read}
                    NativeArray.GetUnsafePtr AtomicSafetyHandle.CheckWriteAndThrow)
pixcomp_debug_entry(38 M 1 D 1 P 5 METHODS PixelBlends.MaxRef)
pixcomp_debug_entry(39 M 2 D 2 P 6 METHODS PixelBlends.DifferenceChannel Mathf.Abs)
blend_entry(40 SoftLight 11 5 62 PixelBlends.SoftLightChannel PixelBlends.Normal Mathf.Sqrt)
blend_entry(41 ColorBlend 15 5 92 ${luminosity})
pixcomp_debug_entry(42 M 2 D 1 P 10 METHODS PixelBlends.DivideChannel PixelBlends.DivideUnsignedByte)
