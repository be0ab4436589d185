// The counts and documents that every entry's debug tables must come out with, as the protocol
// gives them, written out independently of the library's inventory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pixcomp::test {

// Holds fixed expected values, one row for each entry, against which debug tables read from the
// library can be compared. The rows of kCountTable take their document lists from the shared
// vectors above it, from Documents, which joins an entry's own leading names to a shared tail, or
// from lists spelled out in place. Those vectors must stay defined before the table, because its
// initializer copies them when the program starts.
struct EntryCounts {
    // Runs from 1 to 42 without gaps and in order, so the row for index i sits at position i - 1.
    int index;
    const char* method;
    // Counts of methods, documents and sequence points. In every row d equals documents.size(), so
    // a change to a list needs the same change here.
    uint64_t m, d, p;
    // File stems in table order, without directory or last extension, the form FileStem returns;
    // an inner dot stays, as in AtomicSafetyHandle.bindings.
    std::vector<std::string> documents;
};

inline const std::vector<std::string> kBlendDocuments = {"PixelBlends", "Color", "Vector4",
                                                         "Color32"};
// Mathf comes second, not last, so Documents could not build this list by appending to
// kBlendDocuments.
inline const std::vector<std::string> kBlendMathDocuments = {"PixelBlends", "Mathf", "Color",
                                                             "Vector4", "Color32"};
// Used as a tail after an entry's own documents. MergeTextures has the same three names in the
// middle of its list and so spells them out.
inline const std::vector<std::string> kElementReadDocuments = {"NativeArray", "DravoString",
                                                               "AtomicSafetyHandle.bindings"};

// Order is kept and duplicates are not removed. For GetCombinedRect, two leading names plus the
// three of kElementReadDocuments give five, matching its d of 5.
inline std::vector<std::string> Documents(std::vector<std::string> first,
                                          const std::vector<std::string>& rest) {
    // Since first is a copy owned by this call, appending leaves the shared list in rest
    // unchanged.
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// Every entry's method, document and sequence point counts and its documents in order.
inline const std::vector<EntryCounts> kCountTable = {
    {1, "PixelBlends.Exclusion", 11, 4, 56, kBlendDocuments},
    {2, "PixelBlends.MultiplyUnsignedByte", 1, 1, 4, {"PixelBlends"}},
    {3, "PixelBlends.GetLuminosity", 1, 1, 3, {"PixelBlends"}},
    {4, "TextureTasks.GetCombinedRect", 34, 5, 418,
     Documents({"TextureTasks", "RectInt"}, kElementReadDocuments)},
    {5, "ImportUtilities.IsEmptyImage", 25, 4, 380,
     Documents({"ImportUtilities"}, kElementReadDocuments)},
    {6, "PixelBlends.Subtract", 10, 5, 51, kBlendMathDocuments},
    {7, "PixelBlends.Divide", 11, 4, 58, kBlendDocuments},
    {8, "PixelBlends.Darken", 9, 4, 48, kBlendDocuments},
    {9, "PixelBlends.ExclusionChannel", 2, 1, 8, {"PixelBlends"}},
    {10, "PixelBlends.SetSaturation", 4, 1, 37, {"PixelBlends"}},
    {11, "PixelBlends.Hue", 20, 5, 134, kBlendMathDocuments},
    {12, "PixelBlends.ScreenUnsignedByte", 2, 1, 7, {"PixelBlends"}},
    {13, "PixelBlends.MinRef", 1, 1, 5, {"PixelBlends"}},
    {14,
     "TextureTasks.FlipTextureY",
     15,
     5,
     118,
     {"TextureTasks", "NativeArray", "UnsafeUtilityPatched", "AtomicSafetyHandle.bindings",
      "UnsafeUtility"}},
    {15, "PixelBlends.ColorDodge", 11, 4, 60, kBlendDocuments},
    {16, "PixelBlends.DivideUnsignedByte", 1, 1, 3, {"PixelBlends"}},
    {17, "PixelBlends.Addition", 10, 5, 51, kBlendMathDocuments},
    {18, "PixelBlends.SetLuminosity", 5, 2, 33, {"PixelBlends", "Mathf"}},
    {19, "PixelBlends.DodgeChannel", 2, 1, 12, {"PixelBlends"}},
    {20, "PixelBlends.Lighten", 9, 4, 48, kBlendDocuments},
    {21, "PixelBlends.Multiply", 10, 4, 52, kBlendDocuments},
    {22, "PixelBlends.ColorBurn", 11, 4, 60, kBlendDocuments},
    {23, "PixelBlends.BurnChannel", 2, 1, 12, {"PixelBlends"}},
    {24, "PixelBlends.Saturation", 20, 5, 134, kBlendMathDocuments},
    {25, "PixelBlends.Luminosity", 15, 5, 92, kBlendMathDocuments},
    {26, "PixelBlends.Overlay", 12, 4, 60, kBlendDocuments},
    {27, "PixelBlends.SoftLightChannel", 2, 2, 14, {"PixelBlends", "Mathf"}},
    {28, "PixelBlends.HardLight", 12, 4, 60, kBlendDocuments},
    {29, "PixelBlends.Difference", 11, 5, 54, kBlendMathDocuments},
    {30, "PixelBlends.Normal", 1, 1, 9, {"PixelBlends"}},
    {31, "PixelBlends.HardLightChannel", 3, 1, 12, {"PixelBlends"}},
    {32, "PixelBlends.Screen", 10, 4, 53, kBlendDocuments},
    {33, "PixelBlends.GetSaturation", 3, 2, 9, {"PixelBlends", "Mathf"}},
    {34, "PixelBlends.ClipColor", 4, 2, 26, {"PixelBlends", "Mathf"}},
    {35,
     "TextureTasks.MergeTextures",
     100,
     12,
     957,
     {"TextureTasks", "RectInt", "NativeArray", "DravoString", "AtomicSafetyHandle.bindings",
      "PixelBlends", "Color", "Vector4", "Color32", "Mathf", "UnsafeUtilityPatched",
      "UnsafeUtility"}},
    {36, "TextureTasks.FitRectInsideRect", 9, 2, 38, {"TextureTasks", "RectInt"}},
    {37, "TextureTasks.AddOpacity", 27, 4, 393, Documents({"TextureTasks"}, kElementReadDocuments)},
    {38, "PixelBlends.MaxRef", 1, 1, 5, {"PixelBlends"}},
    {39, "PixelBlends.DifferenceChannel", 2, 2, 6, {"PixelBlends", "Mathf"}},
    {40, "PixelBlends.SoftLight", 11, 5, 62, kBlendMathDocuments},
    {41, "PixelBlends.ColorBlend", 15, 5, 92, kBlendMathDocuments},
    {42, "PixelBlends.DivideChannel", 2, 1, 10, {"PixelBlends"}},
};

}  // namespace pixcomp::test
