/*
 * Draws 2D shapes with cairo and text with Pango onto ARGB pixel surfaces. DrawSurface holds a
 * cairo context, a DIP-to-pixel scale, a user transform and a stack of axis-aligned pixel clips
 * inside a base clip. Each drawing call validates its numbers, builds a path and fills or strokes
 * it with the current colour or GradientBrush. Text goes through a process-wide cache of
 * PangoLayouts keyed by format id, cut width and text, and aged by a frame counter that
 * EvictIdleTextLayouts advances. Fonts come from one font map, created after the fontconfig
 * aliases load, while DrawBitmap and ReadPngPixels copy pixels in and out of cairo image surfaces.
 */
#include "platform/draw_surface.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "platform/draw_internal.h"
#include "platform/folders.h"
#include "platform/png_file.h"
#include "platform/shared_pixels.h"
#include "platform/text.h"

namespace {

// Coordinates beyond this (in DIPs or pixels) overflow cairo's 24.8 fixed-point paths.
constexpr float kMaxCoordinate = 4.0e6f;
// Transforms that shrink below this area factor draw nothing visible; cairo would still try.
constexpr double kMinDeterminant = 1e-9;
// Largest side, in pixels, for surfaces, bitmaps and the scratch surface of DrawnLetterHeight.
constexpr int kMaxSurfaceSide = 16384;
// TextFormat caps its size here.
constexpr float kMaxTextSizeDip = 2000.0f;
// Direct2D's stroke defaults: miter joins limited to 10 x the half width.
constexpr double kMiterLimit = 10.0;

// A layout unused for this many frames (about a second at 15 ms) is freed at the next sweep.
constexpr uint64_t kLayoutIdleFrames = 60;
// Sweeps run on multiples of 30, so a layout last used at frame f is freed between frames f+61 and
// f+90: used at 30, it needs a frame above 90, and the first sweep there is 120.
constexpr uint64_t kLayoutSweepEveryFrames = 30;
// Measuring without frames (tools, tests) must not grow the cache without bound either.
constexpr size_t kMaxCachedLayouts = 8192;

// The header keeps cairo objects as void*; these casts recover their types.
cairo_t* Cr(void* p) { return static_cast<cairo_t*>(p); }
cairo_surface_t* Surf(void* p) { return static_cast<cairo_surface_t*>(p); }
cairo_pattern_t* Pat(void* p) { return static_cast<cairo_pattern_t*>(p); }

// Finite and at most kMaxCoordinate in magnitude; the variadic overload requires this of every
// argument.
bool Usable(float v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate; }
template <typename... T>
bool Usable(float v, T... rest) {
  return Usable(v) && Usable(rest...);
}
// A size must also be non-negative.
bool UsableSize(float v) { return Usable(v) && v >= 0; }
// Clamps to [0, 1]; NaN and both infinities give 0, so +inf counts as 0, not 1.
float Unit(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// Affine maps points as x' = m11 x + m21 y + dx, as MapPoint shows, which matches cairo's xx, yx,
// xy, yy order.
cairo_matrix_t ToCairo(const Affine& m) {
  cairo_matrix_t c;
  cairo_matrix_init(&c, m.m11, m.m12, m.m21, m.m22, m.dx, m.dy);
  return c;
}

// ---- fonts ----------------------------------------------------------------------------------

bool FontAliasesTried = false;
// LoadFontAliases does its work only once; these keep its outcome and message for later calls.
bool FontAliasesLoaded = false;
std::wstring FontAliasError;

// Made once, after LoadFontAliases, so the map is built over the configuration that carries the
// aliases.
PangoFontMap* FontMap() {
  static PangoFontMap* map = [] {
    LoadFontAliases();
    return pango_cairo_font_map_new();
  }();
  return map;
}

PangoContext* TextContext() { return static_cast<PangoContext*>(SharedTextContext()); }

// ---- layout cache ---------------------------------------------------------------------------

struct LayoutEntry {
  // Owned by the entry and unreferenced when FreeLayouts drops it.
  PangoLayout* layout = nullptr;
  // Logical size in DIPs, from the layout's logical extents.
  TextExtent extent;
  // The value of LayoutFrame at the last lookup or creation.
  uint64_t lastUsed = 0;
};

// With std::equal_to<> this lets Layouts be searched with a string_view, so a lookup builds no
// std::string.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Key bytes: the 4-byte format id, the 4-byte cut width in Pango units (-1 for uncut), then the
// text.
std::unordered_map<std::string, LayoutEntry, KeyHash, std::equal_to<>> Layouts;
// Starts at 1 and only grows; entries touched in the current frame have lastUsed equal to it.
uint64_t LayoutFrame = 1;
// Reused for every lookup so a cache hit allocates nothing; on a miss it is copied in as the new
// key.
std::string KeyScratch;

// Unreferences and erases each entry the predicate accepts; erase returns the next iterator, which
// keeps the walk valid.
void FreeLayouts(bool (*drop)(const LayoutEntry&)) {
  for (auto it = Layouts.begin(); it != Layouts.end();) {
    if (drop(it->second)) {
      g_object_unref(it->second.layout);
      it = Layouts.erase(it);
    } else {
      ++it;
    }
  }
}

// Pango refuses text with NUL bytes; they become U+FFFD.
std::string_view CleanText(std::string_view utf8, std::string* scratch) {
  // Text without NUL bytes is returned as is, with no copy.
  if (utf8.find('\0') == std::string_view::npos) return utf8;
  scratch->clear();
  for (char c : utf8) {
    if (c == '\0')
      scratch->append("\xEF\xBF\xBD");
    else
      scratch->push_back(c);
  }
  return *scratch;
}

// The cached layout of the text in the format; cut with an ellipsis at cutWidth DIPs when
// cutWidth >= 0.
const LayoutEntry& GetLayout(const TextFormat& format, std::string_view utf8, float cutWidth) {
  // The cut width in Pango units, or -1 for none; a cutWidth of 100.5 DIPs gives 100.5 × 1024 =
  // 102912.
  const int32_t cut = cutWidth >= 0 ? static_cast<int32_t>(std::lround(cutWidth * PANGO_SCALE)) : -1;
  const uint32_t id = format.id();
  // Id and cut are raw native-order bytes; keys are only compared within this process.
  KeyScratch.assign(reinterpret_cast<const char*>(&id), sizeof id);
  KeyScratch.append(reinterpret_cast<const char*>(&cut), sizeof cut);
  KeyScratch.append(utf8);
  if (auto it = Layouts.find(std::string_view(KeyScratch)); it != Layouts.end()) {
    it->second.lastUsed = LayoutFrame;
    return it->second;
  }
  // When full, entries not used this frame go first; if every entry was used this frame, the whole
  // cache is emptied.
  if (Layouts.size() >= kMaxCachedLayouts) {
    FreeLayouts([](const LayoutEntry& e) { return e.lastUsed < LayoutFrame; });
    if (Layouts.size() >= kMaxCachedLayouts) FreeLayouts([](const LayoutEntry&) { return true; });
  }
  LayoutEntry entry;
  entry.layout = pango_layout_new(TextContext());
  pango_layout_set_font_description(entry.layout, static_cast<PangoFontDescription*>(format.Description()));
  // One paragraph: line breaks in the text don't start new lines.
  pango_layout_set_single_paragraph_mode(entry.layout, TRUE);
  // Only the layout gets the cleaned text; the cache key keeps the original bytes.
  std::string clean_scratch;
  std::string_view clean = CleanText(utf8, &clean_scratch);
  pango_layout_set_text(entry.layout, clean.data(), static_cast<int>(clean.size()));
  // Text wider than the cut ends in an ellipsis within that width.
  if (cut >= 0) {
    pango_layout_set_width(entry.layout, cut);
    pango_layout_set_ellipsize(entry.layout, PANGO_ELLIPSIZE_END);
  }
  PangoRectangle logical;
  pango_layout_get_extents(entry.layout, nullptr, &logical);
  entry.extent.width = static_cast<float>(logical.width) / PANGO_SCALE;
  entry.extent.height = static_cast<float>(logical.height) / PANGO_SCALE;
  entry.lastUsed = LayoutFrame;
  // The returned reference lives in the map until a sweep or a full cache erases the entry.
  return Layouts.emplace(KeyScratch, entry).first->second;
}

// Ids start at 1 and tag cached layouts; layouts of a destroyed format stay until they age out.
uint32_t NextTextFormatId = 1;

// NoteCutText counts every cut draw but keeps copies of only the first 32 texts.
constexpr size_t kMaxCutSamples = 32;
uint64_t CutTexts = 0;
std::vector<std::string> CutSamples;

void NoteCutText(std::string_view utf8) {
  ++CutTexts;
  if (CutSamples.size() < kMaxCutSamples) CutSamples.emplace_back(utf8);
}
uint32_t NextGradientBrushId = 1;

}  // namespace

uint64_t TextLinesCut() { return CutTexts; }
const std::vector<std::string>& CutTextSamples() { return CutSamples; }
// Clears both the count and the samples.
void ResetTextLinesCut() {
  CutTexts = 0;
  CutSamples.clear();
}

// Made once on first call over FontMap, and shared by every layout and glyph lookup.
void* SharedTextContext() {
  static PangoContext* context = [] {
    PangoContext* c = pango_font_map_create_context(FontMap());
    cairo_font_options_t* options = cairo_font_options_create();
    // Greyscale antialiasing, the same on every screen; metrics unhinted so that a layout measured
    // once stays right under any scale (the glow pass draws at half size).
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(c, options);
    cairo_font_options_destroy(options);
    // Fractional glyph positions, so widths measured once don't depend on the scale they are drawn
    // at.
    pango_context_set_round_glyph_positions(c, FALSE);
    // The language is fixed, so font fallback and shaping don't follow the user's locale.
    pango_context_set_language(c, pango_language_from_string("en-us"));
    return c;
  }();
  return context;
}

// ---- geometry -------------------------------------------------------------------------------

Affine Compose(const Affine& a, const Affine& b) {
  // Applies a first, then b: translate (5, 0) composed with scale 2 gives dx = 5 × 2 = 10.
  return Affine{a.m11 * b.m11 + a.m12 * b.m21,         a.m11 * b.m12 + a.m12 * b.m22,
                a.m21 * b.m11 + a.m22 * b.m21,         a.m21 * b.m12 + a.m22 * b.m22,
                a.dx * b.m11 + a.dy * b.m21 + b.dx,    a.dx * b.m12 + a.dy * b.m22 + b.dy};
}

// The same row-vector convention as Compose.
void MapPoint(const Affine& m, float x, float y, float* outX, float* outY) {
  *outX = m.m11 * x + m.m21 * y + m.dx;
  *outY = m.m12 * x + m.m22 * y + m.dy;
}

// ---- fonts ----------------------------------------------------------------------------------

std::wstring FindAssetFile(std::wstring_view name) {
  // Looks in the program folder and up to three parents; from /opt/x/bin it tries
  // /opt/x/bin/assets, /opt/x/assets and /opt/assets, then stops before the root. Returns an empty
  // string when nothing is found.
  constexpr int kFoldersUp = 3;
  std::wstring folder = ProgramFolder();
  for (int up = 0; up <= kFoldersUp && !folder.empty(); ++up) {
    std::wstring candidate = JoinPath(JoinPath(folder, L"assets"), std::wstring(name));
    if (FileExists(candidate)) return candidate;
    size_t slash = folder.find_last_of(L'/');
    if (slash == std::wstring::npos || slash == 0) break;
    folder.resize(slash);
  }
  return {};
}

// Only the first call reads fontconfig; later calls return the stored result and error.
bool LoadFontAliases(std::wstring* error) {
  if (!FontAliasesTried) {
    FontAliasesTried = true;
    std::wstring path = FindAssetFile(L"fonts.conf");
    if (path.empty()) {
      FontAliasError = L"The font aliases (assets/fonts.conf) were not found beside the program.";
    } else {
      FcConfig* config = FcInitLoadConfigAndFonts();
      if (config && FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(PathToBytes(path).c_str()), FcTrue)) {
        FcConfigSetCurrent(config);
        FontAliasesLoaded = true;
      } else {
        FontAliasError = L"The font aliases in " + path + L" could not be read.";
      }
      if (config) FcConfigDestroy(config);
    }
  }
  // The error is written only on failure, with the message from the first attempt.
  if (!FontAliasesLoaded && error) *error = FontAliasError;
  return FontAliasesLoaded;
}

TextFormat::TextFormat(std::string_view family, int weight, float size) {
  // A size that is not finite or not positive becomes 1, and anything larger is capped: 0 gives 1,
  // 5000 gives 2000.
  size_ = (std::isfinite(size) && size > 0) ? std::min(size, kMaxTextSizeDip) : 1.0f;
  PangoFontDescription* d = pango_font_description_new();
  std::string family_name(family);
  pango_font_description_set_family(d, family_name.c_str());
  // The weight is clamped to Pango's range of 100 to 1000.
  pango_font_description_set_weight(d, static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
  pango_font_description_set_style(d, PANGO_STYLE_NORMAL);
  pango_font_description_set_stretch(d, PANGO_STRETCH_NORMAL);
  // An absolute size, so the size is in DIPs (device units), not points.
  pango_font_description_set_absolute_size(d, static_cast<double>(size_) * PANGO_SCALE);
  description_ = d;
  // Each construction takes a new id, which keys the layout cache and DrawnLetterHeight.
  id_ = NextTextFormatId++;
  FontMap();  // the aliases must be in place before the first layout
}

TextFormat::~TextFormat() { pango_font_description_free(static_cast<PangoFontDescription*>(description_)); }

// Empty text measures zero without making a layout.
TextExtent MeasureTextLine(const TextFormat& format, std::string_view utf8) {
  if (utf8.empty()) return {};
  return GetLayout(format, utf8, -1).extent;
}

// The family of the font Pango chose for the first run of the first line, which shows font
// fallback.
std::string UsedFontFamily(const TextFormat& format, std::string_view utf8) {
  if (utf8.empty()) return {};
  PangoLayoutLine* line = pango_layout_get_line_readonly(GetLayout(format, utf8, -1).layout, 0);
  if (!line || !line->runs) return {};
  auto* run = static_cast<PangoGlyphItem*>(line->runs->data);
  if (!run || !run->item || !run->item->analysis.font) return {};
  PangoFontDescription* d = pango_font_describe(run->item->analysis.font);
  std::string family = pango_font_description_get_family(d) ? pango_font_description_get_family(d) : "";
  pango_font_description_free(d);
  return family;
}

// Asks the font that the map returns as the best match for the family at 12 DIPs, weight 400.
bool FontHasGlyph(std::string_view family, char32_t codePoint) {
  TextFormat format(family, 400, 12);
  PangoFont* font = pango_font_map_load_font(FontMap(), TextContext(),
                                             static_cast<PangoFontDescription*>(format.Description()));
  if (!font) return false;
  bool has = pango_font_has_char(font, static_cast<gunichar>(codePoint));
  g_object_unref(font);
  return has;
}

// Counts glyphs no font supplied, in the uncut layout.
int MissingGlyphCount(const TextFormat& format, std::string_view utf8) {
  if (utf8.empty()) return 0;
  return pango_layout_get_unknown_glyphs_count(GetLayout(format, utf8, -1).layout);
}

// Renders "H" and sums each row's strongest coverage, so solid rows count 1 and antialiased edge
// rows count fractions: rows peaking at 255, 255 and 128 give about 2.5 pixels. Returns 0 for a
// scale outside (0, 16] or a surface too large.
float DrawnLetterHeight(const TextFormat& format, float pixelScale) {
  if (!std::isfinite(pixelScale) || pixelScale <= 0 || pixelScale > 16) return 0;
  static std::unordered_map<uint64_t, float> heights;  // by format and scale; a few dozen formats
  // The format id in the high 32 bits, the scale in 1/64 steps in the low bits: a scale of 1.5
  // gives 96.
  const uint64_t key = (static_cast<uint64_t>(format.id()) << 32) | static_cast<uint32_t>(std::lround(pixelScale * 64));
  if (auto it = heights.find(key); it != heights.end()) return it->second;
  PangoLayout* layout = GetLayout(format, "H", -1).layout;
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  constexpr int kMargin = 2;
  // A 2-pixel margin on each side keeps antialiased edges inside the surface.
  const int w = static_cast<int>(std::ceil(logical.width * pixelScale / PANGO_SCALE)) + 2 * kMargin;
  const int h = static_cast<int>(std::ceil(logical.height * pixelScale / PANGO_SCALE)) + 2 * kMargin;
  float height = 0;
  if (w <= kMaxSurfaceSide && h <= kMaxSurfaceSide) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, kMargin, kMargin);
    cairo_scale(cr, pixelScale, pixelScale);
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, layout);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    float sum = 0;
    for (int y = 0; data && y < h; ++y) {
      const unsigned char* row = data + static_cast<ptrdiff_t>(y) * stride;
      const int most = *std::max_element(row, row + w);
      sum += most / 255.0f;
    }
    height = sum;
    cairo_surface_destroy(surface);
  }
  // A zero height is cached too, so an oversized case is not retried.
  heights.emplace(key, height);
  return height;
}

// Advances the frame counter; since sweeps come every 30 calls, it is meant to run once per frame.
void EvictIdleTextLayouts() {
  ++LayoutFrame;
  if (LayoutFrame % kLayoutSweepEveryFrames == 0)
    FreeLayouts([](const LayoutEntry& e) { return LayoutFrame - e.lastUsed > kLayoutIdleFrames; });
}

size_t CachedTextLayoutCount() { return Layouts.size(); }

// ---- gradient brushes -----------------------------------------------------------------------

GradientBrush::GradientBrush(Kind kind, const GradientStop* stops, int count) : kind_(kind), id_(NextGradientBrushId++) {
  // Between 1 and 8 stops; with null stops, each stop is default-made.
  count_ = std::clamp(count, 1, 8);
  for (int i = 0; i < count_; ++i) {
    stops_[i] = stops ? stops[i] : GradientStop{};
    // Offsets are clamped to [0, 1] here; colours are clamped when the pattern is built.
    stops_[i].offset = Unit(stops_[i].offset);
  }
}

GradientBrush::~GradientBrush() {
  if (pattern_) cairo_pattern_destroy(Pat(pattern_));
}

// The geometry is stored raw and validated only in Pattern.
void GradientBrush::SetLinearPoints(float x0, float y0, float x1, float y1) {
  geometry_[0] = x0, geometry_[1] = y0, geometry_[2] = x1, geometry_[3] = y1;
}

// Centre, gradient origin as an offset from the centre, and the two radii.
void GradientBrush::SetRadial(float cx, float cy, float originDx, float originDy, float rx, float ry) {
  geometry_[0] = cx, geometry_[1] = cy, geometry_[2] = originDx, geometry_[3] = originDy;
  geometry_[4] = rx, geometry_[5] = ry;
}

void GradientBrush::SetOpacity(float opacity) { opacity_ = Unit(opacity); }

// Builds the pattern in a unit space and places it with a matrix. For a linear brush, x runs from
// (0, 0) to (1, 0): start (10, 20) and end (10, 120) give dx 0 and dy 100, mapping (1, 0) to (10,
// 120). Returns null for unusable or degenerate geometry, which makes ApplySource skip the draw.
void* GradientBrush::Pattern() {
  const float* g = geometry_;
  float focus_x = 0, focus_y = 0;
  cairo_matrix_t to_user;  // pattern space to user space
  if (kind_ == Kind::Linear) {
    if (!Usable(g[0], g[1], g[2], g[3])) return nullptr;
    const double dx = g[2] - g[0], dy = g[3] - g[1];
    if (dx * dx + dy * dy < 1e-12) return nullptr;
    cairo_matrix_init(&to_user, dx, dy, -dy, dx, g[0], g[1]);
  } else {
    if (!Usable(g[0], g[1], g[2], g[3], g[4], g[5]) || g[4] <= 1e-6f || g[5] <= 1e-6f) return nullptr;
    // The focus in unit-circle terms: an origin offset of 30 with a radius of 20 gives 1.5, which
    // is pulled back to 0.999 along the same direction.
    focus_x = g[2] / g[4];
    focus_y = g[3] / g[5];
    // cairo draws a cone for a focus outside the end circle; Direct2D keeps it just inside.
    constexpr float kMaxFocus = 0.999f;
    const float len = std::hypot(focus_x, focus_y);
    if (len > kMaxFocus) focus_x *= kMaxFocus / len, focus_y *= kMaxFocus / len;
    // The unit circle is scaled to rx by ry and moved to the centre.
    cairo_matrix_init(&to_user, g[4], 0, 0, g[5], g[0], g[1]);
  }
  // Only opacity or focus changes rebuild; stops are fixed at construction, and geometry alone
  // changes only the matrix.
  const bool rebuild = !pattern_ || builtOpacity_ != opacity_ || builtFocusX_ != focus_x || builtFocusY_ != focus_y;
  if (rebuild) {
    if (pattern_) cairo_pattern_destroy(Pat(pattern_));
    cairo_pattern_t* p = kind_ == Kind::Linear ? cairo_pattern_create_linear(0, 0, 1, 0)
                                               : cairo_pattern_create_radial(focus_x, focus_y, 0, 0, 0, 1);
    for (int i = 0; i < count_; ++i) {
      const Rgba& c = stops_[i].color;
      // Opacity scales each stop's alpha.
      cairo_pattern_add_color_stop_rgba(p, stops_[i].offset, Unit(c.r), Unit(c.g), Unit(c.b), Unit(c.a) * opacity_);
    }
    // Past either end, the end colours continue.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    pattern_ = p;
    builtOpacity_ = opacity_, builtFocusX_ = focus_x, builtFocusY_ = focus_y;
  }
  // cairo's pattern matrix maps user space to pattern space, hence the inverse.
  if (cairo_matrix_invert(&to_user) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_pattern_set_matrix(Pat(pattern_), &to_user);
  return pattern_;
}

// ---- bitmaps --------------------------------------------------------------------------------

std::unique_ptr<DrawBitmap> DrawBitmap::FromPixels(const uint32_t* pixels, int width, int height) {
  // Pixels are copied in through Replace; cairo reads ARGB32 as premultiplied alpha.
  if (!pixels || width < 1 || height < 1 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  std::unique_ptr<DrawBitmap> bitmap(new DrawBitmap());
  bitmap->surface_ = s;
  bitmap->width_ = width;
  bitmap->height_ = height;
  bitmap->Replace(pixels, width, height);
  return bitmap;
}

// Refuses another size. It copies row by row because cairo's stride may exceed width × 4, and
// flush before and mark-dirty after are cairo's rule for writing a surface directly.
bool DrawBitmap::Replace(const uint32_t* pixels, int width, int height) {
  if (!pixels || !surface_ || width != width_ || height != height_) return false;
  cairo_surface_t* s = Surf(surface_);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y)
    std::memcpy(data + static_cast<size_t>(y) * stride, pixels + static_cast<size_t>(y) * width, width * 4u);
  cairo_surface_mark_dirty(s);
  return true;
}

DrawBitmap::~DrawBitmap() {
  if (surface_) cairo_surface_destroy(Surf(surface_));
}

// Outputs are written only on success; any failure returns false.
bool ReadPngPixels(const std::wstring& path, std::vector<uint32_t>* pixels, int* width, int* height) {
  cairo_surface_t* png = cairo_image_surface_create_from_png(PathToBytes(path).c_str());
  bool ok = cairo_surface_status(png) == CAIRO_STATUS_SUCCESS;
  if (ok) {
    const int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
    // Draw onto ARGB32 so that RGB24 and A8 files come out in the one pixel format.
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, png, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(argb);
    // Also rejects a zero-sized image, which would give an empty pixel vector.
    ok = cairo_surface_status(argb) == CAIRO_STATUS_SUCCESS && w > 0 && h > 0;
    if (ok) {
      pixels->resize(static_cast<size_t>(w) * h);
      const unsigned char* data = cairo_image_surface_get_data(argb);
      const int stride = cairo_image_surface_get_stride(argb);
      for (int y = 0; y < h; ++y)
        std::memcpy(pixels->data() + static_cast<size_t>(y) * w, data + static_cast<size_t>(y) * stride, w * 4u);
      *width = w;
      *height = h;
    }
    cairo_surface_destroy(argb);
  }
  cairo_surface_destroy(png);
  return ok;
}

// ---- surfaces -------------------------------------------------------------------------------

namespace {

// Only its address matters: it names the slot that holds the shared memory on the surface.
const cairo_user_data_key_t kSharedPixelsKey{};

// A surface of the window's size over shared memory the display reads in place; null for
// another size or when the system gives no shared memory.
cairo_surface_t* SharedPixelsSurface(int width, int height) {
  if (!SharedImageSize(width, height)) return nullptr;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (stride <= 0) return nullptr;
  void* pixels = AllocateSharedPixels(static_cast<size_t>(stride) * static_cast<size_t>(height));
  if (!pixels) return nullptr;
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, width, height, stride);
  // On either failure the memory is not yet owned by the surface, so it is freed here by hand.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(s, &kSharedPixelsKey, pixels, FreeSharedPixels) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    FreeSharedPixels(pixels);
    return nullptr;
  }
  return s;
}

}  // namespace

// Takes ownership of the surface; the base clip starts as the whole surface and the transform as
// identity.
std::unique_ptr<DrawSurface> DrawSurface::Adopt(void* cairoSurface, int pixelWidth, int pixelHeight,
                                                float dipScale) {
  std::unique_ptr<DrawSurface> d(new DrawSurface());
  d->surface_ = cairoSurface;
  d->cr_ = cairo_create(Surf(cairoSurface));
  d->width_ = pixelWidth;
  d->height_ = pixelHeight;
  d->scale_ = dipScale;
  d->clips_.reserve(16);
  d->base_ = PixelBox{0, 0, pixelWidth, pixelHeight};
  cairo_set_miter_limit(Cr(d->cr_), kMiterLimit);
  // Sets the cairo matrix to the DIP scale alone.
  d->SetTransform(Affine{});
  return d;
}

std::unique_ptr<DrawSurface> DrawSurface::Create(int pixelWidth, int pixelHeight, float dipScale) {
  if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > kMaxSurfaceSide || pixelHeight > kMaxSurfaceSide ||
      !std::isfinite(dipScale) || dipScale <= 0)
    return nullptr;
  // Shared memory is tried first, and a plain image surface is the fallback.
  cairo_surface_t* s = SharedPixelsSurface(pixelWidth, pixelHeight);
  if (!s) s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return Adopt(s, pixelWidth, pixelHeight, dipScale);
}

// The stride is in pixels and becomes bytes for cairo; the caller's memory is drawn into directly
// and must outlive the surface.
std::unique_ptr<DrawSurface> DrawSurface::Wrap(uint32_t* pixels, int pixelWidth, int pixelHeight, int stride,
                                               float dipScale) {
  if (!pixels || pixelWidth < 1 || pixelHeight < 1 || pixelWidth > kMaxSurfaceSide || pixelHeight > kMaxSurfaceSide ||
      stride < pixelWidth || !std::isfinite(dipScale) || dipScale <= 0)
    return nullptr;
  cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels),
                                                           CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight, stride * 4);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return Adopt(s, pixelWidth, pixelHeight, dipScale);
}

DrawSurface::~DrawSurface() {
  if (cr_) cairo_destroy(Cr(cr_));
  if (surface_) cairo_surface_destroy(Surf(surface_));
}

// cairo errors are sticky, so one failed call leaves this false from then on.
bool DrawSurface::Ok() const {
  return cairo_status(Cr(cr_)) == CAIRO_STATUS_SUCCESS && cairo_surface_status(Surf(surface_)) == CAIRO_STATUS_SUCCESS;
}

// Flushes before the caller reads; the stride is in pixels, and anyone writing must call MarkDirty
// afterwards.
PixelView DrawSurface::Pixels() {
  cairo_surface_flush(Surf(surface_));
  PixelView v;
  v.pixels = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(Surf(surface_)));
  v.width = width_;
  v.height = height_;
  v.stride = cairo_image_surface_get_stride(Surf(surface_)) / 4;
  return v;
}

// Clamped to the surface: x = -5 with width 10 marks columns 0 to 4.
void DrawSurface::MarkDirty(int x, int y, int width, int height) {
  const int x0 = std::clamp(x, 0, width_), y0 = std::clamp(y, 0, height_);
  const int x1 = std::clamp(x + std::max(width, 0), 0, width_), y1 = std::clamp(y + std::max(height, 0), 0, height_);
  if (x1 > x0 && y1 > y0) cairo_surface_mark_dirty_rectangle(Surf(surface_), x0, y0, x1 - x0, y1 - y0);
}

// The transform is in DIPs and the DIP scale comes after it: with scale 2, a translation by 3
// becomes 6 pixels. An unusable or near-singular result leaves cairo's matrix as it was, and
// Drawable then refuses to draw.
void DrawSurface::SetTransform(const Affine& t) {
  transform_ = t;
  device_ = Compose(transform_, Affine{scale_, 0, 0, scale_, 0, 0});
  const Affine& d = device_;
  const double det = static_cast<double>(d.m11) * d.m22 - static_cast<double>(d.m12) * d.m21;
  transformUsable_ = Usable(t.m11, t.m12, t.m21, t.m22, t.dx, t.dy) && std::fabs(det) >= kMinDeterminant;
  if (!transformUsable_) return;
  cairo_matrix_t m = ToCairo(d);
  cairo_set_matrix(Cr(cr_), &m);
}

// Maps the four corners to device pixels and clips to their bounding box, so a rotated rectangle
// clips to its axis-aligned bounds. An unusable rectangle gives an empty clip, so nothing draws
// until it is popped.
void DrawSurface::PushClip(float x, float y, float width, float height) {
  Box box{0, 0, 0, 0, {}};
  if (transformUsable_ && Usable(x, y) && UsableSize(width) && UsableSize(height)) {
    const Affine d = DeviceTransform();
    float xs[4], ys[4];
    MapPoint(d, x, y, &xs[0], &ys[0]);
    MapPoint(d, x + width, y, &xs[1], &ys[1]);
    MapPoint(d, x, y + height, &xs[2], &ys[2]);
    MapPoint(d, x + width, y + height, &xs[3], &ys[3]);
    // Aliased: a pixel belongs to the clip when its centre lies inside.
    auto first = [](float v) { return static_cast<int>(std::ceil(v - 0.5f)); };
    box.x0 = first(*std::min_element(xs, xs + 4));
    box.x1 = first(*std::max_element(xs, xs + 4));
    box.y0 = first(*std::min_element(ys, ys + 4));
    box.y1 = first(*std::max_element(ys, ys + 4));
  }
  // pushed records the intersection with the stack below alone; the box edges themselves are also
  // clamped to DeviceClip's bounds.
  const PixelBox under = PushedClip();
  box.pushed = PixelBox{std::clamp(box.x0, under.x0, under.x1), std::clamp(box.y0, under.y0, under.y1),
                        std::clamp(box.x1, under.x0, under.x1), std::clamp(box.y1, under.y0, under.y1)};
  int x0, y0, x1, y1;
  DeviceClip(&x0, &y0, &x1, &y1);
  box.x0 = std::clamp(box.x0, x0, x1), box.x1 = std::clamp(box.x1, x0, x1);
  box.y0 = std::clamp(box.y0, y0, y1), box.y1 = std::clamp(box.y1, y0, y1);
  clips_.push_back(box);
  ApplyClip();
}

// Popping an empty stack does nothing.
void DrawSurface::PopClip() {
  if (clips_.empty()) return;
  clips_.pop_back();
  ApplyClip();
}

void DrawSurface::ResetClips() {
  clips_.clear();
  ApplyClip();
}

// The whole surface when nothing is pushed.
PixelBox DrawSurface::PushedClip() const {
  return clips_.empty() ? PixelBox{0, 0, width_, height_} : clips_.back().pushed;
}

// Clamped to the surface and never inverted: x0 = 50 with x1 = 20 gives an empty box. Setting it
// drops all pushed clips.
void DrawSurface::SetBaseClip(const PixelBox& box) {
  base_ = PixelBox{std::clamp(box.x0, 0, width_), std::clamp(box.y0, 0, height_), std::clamp(box.x1, 0, width_),
                   std::clamp(box.y1, 0, height_)};
  base_.x1 = std::max(base_.x1, base_.x0), base_.y1 = std::max(base_.y1, base_.y0);
  ResetClips();
}

void DrawSurface::ClearBaseClip() { SetBaseClip(PixelBox{0, 0, width_, height_}); }

// Rebuilds cairo's clip from nothing as one device-pixel rectangle. The identity matrix makes the
// rectangle pixel-exact, and SetTransform then restores the user matrix.
void DrawSurface::ApplyClip() {
  cairo_t* cr = Cr(cr_);
  cairo_reset_clip(cr);
  int x0, y0, x1, y1;
  DeviceClip(&x0, &y0, &x1, &y1);
  if (clips_.empty() && base_ == PixelBox{0, 0, width_, height_}) return;
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
  cairo_clip(cr);
  SetTransform(transform_);
}

// Drawing needs a usable transform and a non-empty clip.
bool DrawSurface::Drawable() const {
  if (!transformUsable_) return false;
  int x0, y0, x1, y1;
  DeviceClip(&x0, &y0, &x1, &y1);
  return x1 > x0 && y1 > y0;
}

// SOURCE replaces pixels, alpha included, across the whole base region; transform and pushed clips
// are ignored, and save/restore brings them back.
void DrawSurface::Clear(Rgba c) {
  cairo_t* cr = Cr(cr_);
  cairo_save(cr);
  cairo_reset_clip(cr);
  cairo_identity_matrix(cr);
  if (!(base_ == PixelBox{0, 0, width_, height_})) {
    cairo_rectangle(cr, base_.x0, base_.y0, base_.x1 - base_.x0, base_.y1 - base_.y0);
    cairo_clip(cr);
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, Unit(c.r), Unit(c.g), Unit(c.b), Unit(c.a));
  cairo_paint(cr);
  cairo_restore(cr);
}

// Zeroes pixels (transparent) directly, without cairo, ignoring clips and transform, then marks
// them dirty.
void DrawSurface::ClearBox(int x, int y, int width, int height) {
  PixelView v = Pixels();
  const int x0 = std::clamp(x, 0, width_), x1 = std::clamp(x + std::max(width, 0), 0, width_);
  const int y0 = std::clamp(y, 0, height_), y1 = std::clamp(y + std::max(height, 0), 0, height_);
  if (x1 <= x0) return;
  for (int row = y0; row < y1; ++row) std::memset(v.pixels + static_cast<size_t>(row) * v.stride + x0, 0, (x1 - x0) * 4u);
  MarkDirty(x0, y0, x1 - x0, y1 - y0);
}

// A colour replaces any brush; the brush pointer is not owned and must stay alive while it is set.
void DrawSurface::SetColor(Rgba c) {
  color_ = c;
  brush_ = nullptr;
}

void DrawSurface::SetBrush(GradientBrush* brush) { brush_ = brush; }

// False for a fully transparent colour or a brush with no pattern; callers then drop the path.
bool DrawSurface::ApplySource() {
  cairo_t* cr = Cr(cr_);
  if (brush_) {
    void* pattern = brush_->Pattern();
    if (!pattern) return false;
    cairo_set_source(cr, Pat(pattern));
  } else {
    if (Unit(color_.a) <= 0) return false;
    cairo_set_source_rgba(cr, Unit(color_.r), Unit(color_.g), Unit(color_.b), Unit(color_.a));
  }
  return true;
}

// On a skip the path is cleared so it can't join the next shape; cairo_fill clears it otherwise.
void DrawSurface::FillPath() {
  cairo_t* cr = Cr(cr_);
  if (ApplySource())
    cairo_fill(cr);
  else
    cairo_new_path(cr);
}

// The width is in user units, so the transform scales it too.
void DrawSurface::StrokePath(float strokeWidth, LineCap cap) {
  cairo_t* cr = Cr(cr_);
  if (!ApplySource()) {
    cairo_new_path(cr);
    return;
  }
  cairo_set_line_width(cr, strokeWidth);
  cairo_set_line_cap(cr, cap == LineCap::Round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_stroke(cr);
}

// Clockwise from the top-right corner; the radius is clamped, so w 40, h 10 and radius 8 give r 5.
void DrawSurface::RoundedRectPath(float x, float y, float w, float h, float radius) {
  cairo_t* cr = Cr(cr_);
  cairo_new_path(cr);
  // Direct2D limits the corner radius to half the rectangle's side.
  const double r = std::clamp(static_cast<double>(radius), 0.0, std::min(w, h) / 2.0);
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  constexpr double kQuarter = M_PI / 2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kQuarter, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kQuarter);
  cairo_arc(cr, x + r, y + h - r, r, kQuarter, 2 * kQuarter);
  cairo_arc(cr, x + r, y + r, r, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cr);
}

void DrawSurface::FillRect(float x, float y, float w, float h) {
  if (!Drawable() || !Usable(x, y) || !UsableSize(w) || !UsableSize(h) || w == 0 || h == 0) return;
  cairo_new_path(Cr(cr_));
  cairo_rectangle(Cr(cr_), x, y, w, h);
  FillPath();
}

void DrawSurface::FillRoundedRect(float x, float y, float w, float h, float radius) {
  if (!Drawable() || !Usable(x, y, radius) || !UsableSize(w) || !UsableSize(h) || w == 0 || h == 0) return;
  RoundedRectPath(x, y, w, h, radius);
  FillPath();
}

void DrawSurface::StrokeRoundedRect(float x, float y, float w, float h, float radius, float strokeWidth) {
  if (!Drawable() || !Usable(x, y, radius) || !UsableSize(w) || !UsableSize(h) || !UsableSize(strokeWidth) ||
      strokeWidth == 0)
    return;
  RoundedRectPath(x, y, w, h, radius);
  StrokePath(strokeWidth, LineCap::Flat);
}

void DrawSurface::FillEllipse(float cx, float cy, float rx, float ry) {
  if (!Drawable() || !Usable(cx, cy) || !UsableSize(rx) || !UsableSize(ry) || rx == 0 || ry == 0) return;
  cairo_t* cr = Cr(cr_);
  cairo_new_path(cr);
  // The unit circle is scaled inside save/restore, so only the path is stretched, not the later
  // stroke or fill state.
  if (rx == ry) {
    cairo_arc(cr, cx, cy, rx, 0, 2 * M_PI);
  } else {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
  }
  cairo_close_path(cr);
  FillPath();
}

void DrawSurface::StrokeEllipse(float cx, float cy, float rx, float ry, float strokeWidth) {
  if (!Drawable() || !Usable(cx, cy) || !UsableSize(rx) || !UsableSize(ry) || !UsableSize(strokeWidth) ||
      strokeWidth == 0)
    return;
  cairo_t* cr = Cr(cr_);
  cairo_new_path(cr);
  if (rx == ry) {
    cairo_arc(cr, cx, cy, rx, 0, 2 * M_PI);
  } else if (rx > 0 && ry > 0) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
  } else {
    cairo_rectangle(cr, cx - rx, cy - ry, 2 * rx, 2 * ry);  // a flat ellipse outlines as a line
  }
  cairo_close_path(cr);
  StrokePath(strokeWidth, LineCap::Flat);
}

void DrawSurface::StrokeLine(float x0, float y0, float x1, float y1, float strokeWidth, LineCap cap) {
  if (!Drawable() || !Usable(x0, y0, x1, y1) || !UsableSize(strokeWidth) || strokeWidth == 0) return;
  cairo_t* cr = Cr(cr_);
  cairo_new_path(cr);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  StrokePath(strokeWidth, cap);
}

// cairo_arc sweeps toward larger angles, which is clockwise on screen since y grows downward.
void DrawSurface::StrokeArc(float cx, float cy, float r, float startRad, float endRad, bool clockwise,
                            float strokeWidth, LineCap cap) {
  if (!Drawable() || !Usable(cx, cy, startRad, endRad) || !UsableSize(r) || !UsableSize(strokeWidth) ||
      strokeWidth == 0 || r == 0)
    return;
  cairo_t* cr = Cr(cr_);
  cairo_new_path(cr);
  if (clockwise)
    cairo_arc(cr, cx, cy, r, startRad, endRad);
  else
    cairo_arc_negative(cr, cx, cy, r, startRad, endRad);
  StrokePath(strokeWidth, cap);
}

// xy holds 2 × points floats. Even-odd applies to this path only; WINDING, cairo's default, is
// restored for later fills.
void DrawSurface::FillPolygon(const float* xy, int points) {
  if (!Drawable() || !xy || points < 3) return;
  for (int i = 0; i < points * 2; ++i)
    if (!Usable(xy[i])) return;
  cairo_t* cr = Cr(cr_);
  cairo_new_path(cr);
  cairo_move_to(cr, xy[0], xy[1]);
  for (int i = 1; i < points; ++i) cairo_line_to(cr, xy[2 * i], xy[2 * i + 1]);
  cairo_close_path(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  FillPath();
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

// Like StrokePath, but always with flat caps and an optional closing edge.
void DrawSurface::StrokePolyline(const float* xy, int points, bool closed, float strokeWidth) {
  if (!Drawable() || !xy || points < 2 || !UsableSize(strokeWidth) || strokeWidth == 0) return;
  for (int i = 0; i < points * 2; ++i)
    if (!Usable(xy[i])) return;
  cairo_t* cr = Cr(cr_);
  cairo_new_path(cr);
  cairo_move_to(cr, xy[0], xy[1]);
  for (int i = 1; i < points; ++i) cairo_line_to(cr, xy[2 * i], xy[2 * i + 1]);
  if (closed) cairo_close_path(cr);
  if (!ApplySource()) {
    cairo_new_path(cr);
    return;
  }
  cairo_set_line_width(cr, strokeWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_stroke(cr);
}

// Bad segments are skipped one by one; the rest form one path, so where segments overlap a
// translucent colour is not applied twice.
void DrawSurface::StrokeSegments(const float* xyxy, int count, float strokeWidth, LineCap cap) {
  if (!Drawable() || !xyxy || count < 1 || !UsableSize(strokeWidth) || strokeWidth == 0) return;
  cairo_t* cr = Cr(cr_);
  cairo_new_path(cr);
  for (int i = 0; i < count; ++i) {
    const float* s = xyxy + 4 * i;
    if (!Usable(s[0], s[1], s[2], s[3])) continue;
    cairo_move_to(cr, s[0], s[1]);
    cairo_line_to(cr, s[2], s[3]);
  }
  StrokePath(strokeWidth, cap);
}

// m maps bitmap pixels to user space, so it is inverted for cairo. cairo_fill takes no alpha, so a
// partial opacity clips to the ellipse and paints with alpha inside save/restore.
void DrawSurface::FillEllipseWithBitmap(const DrawBitmap& bitmap, const Affine& m, float cx, float cy, float rx,
                                        float ry, float opacity) {
  if (!Drawable() || !Usable(cx, cy) || !UsableSize(rx) || !UsableSize(ry) || rx == 0 || ry == 0) return;
  const float alpha = Unit(opacity);
  if (alpha <= 0) return;
  cairo_matrix_t to_user;
  cairo_matrix_init(&to_user, m.m11, m.m12, m.m21, m.m22, m.dx, m.dy);
  if (cairo_matrix_invert(&to_user) != CAIRO_STATUS_SUCCESS) return;
  cairo_t* cr = Cr(cr_);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(Surf(bitmap.Surface()));
  cairo_pattern_set_matrix(p, &to_user);
  cairo_pattern_set_filter(p, CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_new_path(cr);
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_set_source(cr, p);
  if (alpha >= 1) {
    cairo_fill(cr);
  } else {
    cairo_save(cr);
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
  }
  cairo_pattern_destroy(p);
}

// Measures the text uncut first; if it is wider than the box, it lays it out again with an
// ellipsis at w and counts it as cut. Centred text 60 wide in a box 100 wide starts at x + 20, and
// the line is centred vertically.
void DrawSurface::DrawTextLine(const TextFormat& format, std::string_view utf8, float x, float y, float w, float h,
                               TextAlign align) {
  if (utf8.empty() || !Drawable() || !Usable(x, y) || !UsableSize(w) || !UsableSize(h) || w == 0) return;
  const LayoutEntry* entry = &GetLayout(format, utf8, -1);
  // Within a hair of the box width counts as fitting: float widths from different sums.
  constexpr float kFitSlackDip = 0.01f;
  if (entry->extent.width > w + kFitSlackDip) {
    entry = &GetLayout(format, utf8, w);
    NoteCutText(utf8);
  }
  const TextExtent e = entry->extent;
  float left = x;
  if (align == TextAlign::Center)
    left = x + (w - e.width) / 2;
  else if (align == TextAlign::Trailing)
    left = x + w - e.width;
  const float top = y + (h - e.height) / 2;
  // Clips only when the text still overflows, as when even the ellipsis is too wide or the line is
  // too tall.
  const bool clip = e.width > w + kFitSlackDip || e.height > h + kFitSlackDip;
  if (clip) PushClip(x, y, w, h);
  // Checked again, because the pushed clip may be empty.
  if (Drawable() && ApplySource()) {
    cairo_t* cr = Cr(cr_);
    cairo_new_path(cr);
    cairo_move_to(cr, left, top);
    pango_cairo_show_layout(cr, entry->layout);
  }
  if (clip) PopClip();
}

void DrawSurface::DrawBitmapIn(const DrawBitmap& bitmap, float x, float y, float w, float h, float opacity,
                               float radius) {
  // Always bilinear.
  PaintImageIn(bitmap.Surface(), bitmap.width(), bitmap.height(), x, y, w, h, opacity, radius, false);
}

void DrawSurface::DrawPixelsIn(const PixelView& source, bool opaque, float x, float y, float w, float h,
                               float opacity, float radius, bool nearest) {
  // Opaque pixels are read as RGB24, ignoring their alpha byte; the stride is in pixels.
  if (!source.pixels || source.width < 1 || source.height < 1 || source.width > kMaxSurfaceSide ||
      source.height > kMaxSurfaceSide || source.stride < source.width)
    return;
  // Wrapped, not copied: the caller's pixels are read during this call only.
  cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(source.pixels),
                                                           opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                           source.width, source.height, source.stride * 4);
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS)
    PaintImageIn(s, source.width, source.height, x, y, w, h, opacity, radius, nearest);
  cairo_surface_destroy(s);
}

// Scales the image's pixel grid onto the box: a 200-pixel-wide image in a box 100 wide scales by
// 0.5. Since w and h are nonzero, the inversion succeeds. A radius of zero or less gives a plain
// rectangle.
void DrawSurface::PaintImageIn(void* image, int imageWidth, int imageHeight, float x, float y, float w, float h,
                               float opacity, float radius, bool nearest) {
  if (!Drawable() || !Usable(x, y, radius) || !UsableSize(w) || !UsableSize(h) || w == 0 || h == 0) return;
  const float alpha = Unit(opacity);
  if (alpha <= 0) return;
  cairo_t* cr = Cr(cr_);
  cairo_pattern_t* p = cairo_pattern_create_for_surface(Surf(image));
  cairo_matrix_t to_user;
  cairo_matrix_init(&to_user, static_cast<double>(w) / imageWidth, 0, 0, static_cast<double>(h) / imageHeight, x, y);
  cairo_matrix_invert(&to_user);
  cairo_pattern_set_matrix(p, &to_user);
  cairo_pattern_set_filter(p, nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  RoundedRectPath(x, y, w, h, radius > 0 ? radius : 0);
  cairo_set_source(cr, p);
  if (alpha >= 1) {
    cairo_fill(cr);
  } else {
    cairo_save(cr);
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
  }
  cairo_pattern_destroy(p);
}

// cairo's own writer drops the alpha channel of an opaque surface.
bool DrawSurface::WritePng(const std::wstring& path, std::wstring* error) {
  // The view's stride is in pixels.
  const PixelView v = Pixels();
  return WritePngFile(v.pixels, v.width, v.height, v.stride, path, error);
}
