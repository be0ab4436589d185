/*
 * Converts a stack's straight RGBA layers to premultiplied a8r8g8b8 once, at construction, then
 * composites them through pixman onto one reused canvas, so a Composite call pays for no
 * conversion. The pixman images borrow the pixel vectors held by the same object, whose storage
 * must stay in place until the destructor has released the images. Without PIXCOMP_HAVE_PIXMAN the
 * same functions become stubs that answer false and draw nothing, so callers link either way.
 */
#include "PixmanReference.h"

#include <algorithm>
#include <cstring>

#if PIXCOMP_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace pixcomp::bench {

#if PIXCOMP_HAVE_PIXMAN

namespace {

// BlendModes value -> pixman operator; 0 where pixman has none (Subtract, Divide).
pixman_op_t OperatorFor(int mode) {
    // Indexed directly by the BlendModes value, so the order must follow that enum and `mode` must
    // lie in 0..BlendModes_Count - 1.
    static const pixman_op_t kOperators[BlendModes_Count] = {
        PIXMAN_OP_OVER,        PIXMAN_OP_MULTIPLY,
        PIXMAN_OP_SCREEN,      PIXMAN_OP_OVERLAY,
        PIXMAN_OP_DARKEN,      PIXMAN_OP_LIGHTEN,
        PIXMAN_OP_COLOR_DODGE, PIXMAN_OP_COLOR_BURN,
        PIXMAN_OP_HARD_LIGHT,  PIXMAN_OP_SOFT_LIGHT,
        PIXMAN_OP_DIFFERENCE,  PIXMAN_OP_EXCLUSION,
        PIXMAN_OP_HSL_HUE,     PIXMAN_OP_HSL_SATURATION,
        PIXMAN_OP_HSL_COLOR,   PIXMAN_OP_HSL_LUMINOSITY,
        PIXMAN_OP_ADD,         PIXMAN_OP_CLEAR,
        PIXMAN_OP_CLEAR};
    return kOperators[mode];
}

bool HasOperator(int mode) { return mode != BlendModes_Subtract && mode != BlendModes_Divide; }

// a8r8g8b8 premultiplied from straight RGBA.
uint32_t Premultiply(Color32 c) {
    // Adding 127 rounds to nearest: 201 at alpha 128 gives (25728 + 127) / 255 = 101, where plain
    // division gives 100.
    auto mul = [](uint32_t v, uint32_t a) { return (v * a + 127) / 255; };
    return (uint32_t(c.a) << 24) | (mul(c.r, c.a) << 16) | (mul(c.g, c.a) << 8) | mul(c.b, c.a);
}

}  // namespace

bool PixmanAvailable() { return true; }
bool PixmanHasOperator(int mode) { return mode < 0 || HasOperator(mode); }

PixmanStack::PixmanStack(const Stack& stack) {
    for (const Layer& layer : stack.layers) {
        // The canvas takes the largest width and height; rect positions are not read, and every
        // layer lands at 0, 0.
        width_ = std::max(width_, layer.rect.width);
        height_ = std::max(height_, layer.rect.height);
        std::vector<uint32_t> pixels(layer.pixels.size());
        std::transform(layer.pixels.begin(), layer.pixels.end(), pixels.begin(), Premultiply);
        // Moving keeps the heap buffer, so the pointer given to pixman below survives later growth
        // of the outer vector.
        premultiplied_.push_back(std::move(pixels));
        images_.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, layer.rect.width,
                                                   layer.rect.height, premultiplied_.back().data(),
                                                   layer.rect.width * 4));
    }
    canvas_.assign(size_t(width_) * height_, 0);
    canvasImage_ =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, width_, height_, canvas_.data(), width_ * 4);
}

PixmanStack::~PixmanStack() {
    for (void* image : images_) pixman_image_unref(static_cast<pixman_image_t*>(image));
    pixman_image_unref(static_cast<pixman_image_t*>(canvasImage_));
}

void PixmanStack::Composite(int mode) {
    std::vector<int> modes(images_.size());
    for (size_t i = 0; i < images_.size(); ++i)
        modes[i] = mode >= 0 ? mode : int(i % BlendModes_Count);
    Composite(modes);
}

void PixmanStack::Composite(const std::vector<int>& modes) {
    // The canvas still holds the previous call's result, which the bottom layer would otherwise
    // blend with.
    std::memset(canvas_.data(), 0, canvas_.size() * sizeof(uint32_t));
    for (size_t i = 0; i < images_.size(); ++i) {
        // `modes` needs an entry for each layer; its size is not checked.
        int layerMode = modes[i];
        if (!HasOperator(layerMode)) layerMode = BlendModes_Normal;
        pixman_image_composite32(OperatorFor(layerMode), static_cast<pixman_image_t*>(images_[i]),
                                 nullptr, static_cast<pixman_image_t*>(canvasImage_), 0, 0, 0, 0, 0,
                                 0, width_, height_);
    }
}

#else

bool PixmanAvailable() { return false; }
bool PixmanHasOperator(int) { return false; }
PixmanStack::PixmanStack(const Stack&) {}
PixmanStack::~PixmanStack() = default;
void PixmanStack::Composite(int) {}
void PixmanStack::Composite(const std::vector<int>&) {}

#endif

}  // namespace pixcomp::bench
