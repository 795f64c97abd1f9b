#include "platform/display/CGLDrawing.h"

#include "platform/display/CIPixelBufferConversion.h"
#include "platform/display/DisplayBands.h"
#include "platform/display/CIRenderDestination.h"

#include <QHash>
#include <QImage>
#include <QMatrix4x4>
#include <QObject>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

const char* const kVertexShader = R"(
attribute vec2 position;
attribute vec2 texCoord;
uniform mat4 matrix;
varying vec2 coord;
void main() {
    coord = texCoord;
    gl_Position = matrix * vec4(position, 0.0, 1.0);
}
)";

// One program for fills and one for images: a software rasteriser runs both sides of a
// uniform branch, so a shared one would sample the texture for every filled pixel too.
const char* const kFillShader = R"(
uniform vec4 color;
void main() {
    gl_FragColor = color;
}
)";

const char* const kImageShader = R"(
uniform sampler2D image;
varying vec2 coord;
void main() {
    gl_FragColor = texture2D(image, coord);
}
)";

/// What one OpenGL context keeps for the shader; dropped with the context.
struct DrawState {
    std::unique_ptr<QOpenGLShaderProgram> programs[2]; // fill, image
    bool programFailed[2] = {false, false};
    GLuint texture = 0;
    int textureWidth = 0, textureHeight = 0;
    // The frame's pixels on their way to the texture, kept between frames: a fresh screen-sized
    // buffer each frame costs its page faults. Left uninitialised, the render writes every pixel.
    std::unique_ptr<std::uint8_t[]> bitmap;
    std::size_t bitmapBytes = 0;
    // What the texture holds: an image is immutable, so drawing the same part of it again
    // (an overlay moving over a still image) needs neither a render nor an upload. The image
    // is held so that its address cannot be reused by another.
    CIImagePtr textureImage;
    std::weak_ptr<const CIContext> textureContext;
    CGRect texturePixels = CGRectNull;
    GLint textureFilter = GL_LINEAR;
    // The texture's rows run bottom up (a screen render's buffer, converted so), as the
    // framebuffer's do: a 1:1 draw onto cleared pixels is then a straight copy (a blit)
    // through `readFramebuffer`, which a software rasteriser does as a copy of rows.
    bool textureBottomUp = false;
    GLuint readFramebuffer = 0;
    // Cleared by CGLClear with nothing drawn since: source over the cleared (transparent black)
    // pixels is the source itself, so the next image draw needs no blending.
    bool onlyCleared = false;
    // A clear to transparent black not carried out yet: the next draw clears only what it
    // leaves, so a frame one image covers whole clears nothing (a software rasteriser's clear
    // is a pass over every pixel, and a copy into cleared pixels waits for it).
    bool clearPending = false;
    CGRect viewport = CGRectZero;
    QMatrix4x4 projection;
    QMatrix4x4 modelView;
};

CGLRasterSurface* g_rasterSurface = nullptr;

QHash<QOpenGLContext*, DrawState*>& states()
{
    static QHash<QOpenGLContext*, DrawState*> map;
    return map;
}

DrawState* rasterDrawState();

DrawState* currentState()
{
    if (g_rasterSurface)
        return rasterDrawState();
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context)
        return nullptr;
    DrawState*& state = states()[context];
    if (!state) {
        state = new DrawState;
        QObject::connect(context, &QOpenGLContext::aboutToBeDestroyed, context, [context] {
            DrawState* dropped = states().take(context);
            if (dropped && dropped->texture)
                context->functions()->glDeleteTextures(1, &dropped->texture);
            if (dropped && dropped->readFramebuffer)
                context->functions()->glDeleteFramebuffers(1, &dropped->readFramebuffer);
            delete dropped;
        });
    }
    return state;
}

QOpenGLShaderProgram* program(DrawState& state, bool textured)
{
    std::unique_ptr<QOpenGLShaderProgram>& slot = state.programs[textured];
    if (!slot && !state.programFailed[textured]) {
        auto made = std::make_unique<QOpenGLShaderProgram>();
        if (made->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader)
            && made->addShaderFromSourceCode(QOpenGLShader::Fragment, textured ? kImageShader : kFillShader)
            && made->link())
            slot = std::move(made);
        else
            state.programFailed[textured] = true;
    }
    return slot.get();
}

/// Draws one quad of (x, y, s, t) corners through the shader.
void drawQuad(DrawState& state, QOpenGLShaderProgram& shader, const float* vertices, bool textured,
              const float color[4])
{
    shader.bind();
    shader.setUniformValue("matrix", state.projection * state.modelView);
    if (textured)
        shader.setUniformValue("image", 0);
    else
        shader.setUniformValue("color", color[0], color[1], color[2], color[3]);
    const int position = shader.attributeLocation("position");
    const int texCoord = shader.attributeLocation("texCoord");
    shader.enableAttributeArray(position);
    shader.setAttributeArray(position, GL_FLOAT, vertices, 2, 4 * sizeof(float));
    if (texCoord >= 0) {
        shader.enableAttributeArray(texCoord);
        shader.setAttributeArray(texCoord, GL_FLOAT, vertices + 2, 2, 4 * sizeof(float));
    }
    QOpenGLContext::currentContext()->functions()->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    shader.disableAttributeArray(position);
    if (texCoord >= 0)
        shader.disableAttributeArray(texCoord);
    shader.release();
}

/// `inRect` covers exactly width × height whole pixels of the current context's window,
/// unrotated and unflipped, through the projection, model-view and viewport: those pixels
/// (window coordinates, y up) or none.
std::optional<QRect> alignedInWindow(const DrawState& state, const CGRect& inRect, int width, int height)
{
    constexpr double kSlack = 1e-3;
    const CGRect v = state.viewport;
    if (v.size.width <= 0 || v.size.height <= 0)
        return std::nullopt;
    const QMatrix4x4 m = state.projection * state.modelView;
    // Window coordinates run y up, as the rectangles do.
    const QTransform toWindow = QTransform(m(0, 0), m(1, 0), m(0, 1), m(1, 1), m(0, 3), m(1, 3))
        * QTransform(v.size.width / 2, 0, 0, v.size.height / 2, v.origin.x + v.size.width / 2,
                     v.origin.y + v.size.height / 2);
    if (toWindow.type() > QTransform::TxScale || toWindow.m11() <= 0 || toWindow.m22() <= 0)
        return std::nullopt;
    const QRectF mapped = toWindow.mapRect(QRectF(inRect.origin.x, inRect.origin.y, inRect.size.width, inRect.size.height));
    if (std::abs(mapped.left() - std::round(mapped.left())) > kSlack
        || std::abs(mapped.top() - std::round(mapped.top())) > kSlack || std::abs(mapped.width() - width) > kSlack
        || std::abs(mapped.height() - height) > kSlack)
        return std::nullopt;
    return QRect(int(std::round(mapped.left())), int(std::round(mapped.top())), width, height);
}

/// The size of the current context's draw framebuffer where it can be asked without side
/// effects: an object's colour attachment, a renderbuffer or (from OpenGL 4.5) a texture.
std::optional<QSize> drawFramebufferSize(QOpenGLContext& context)
{
    QOpenGLExtraFunctions* gl = context.extraFunctions();
    GLint framebuffer = 0;
    gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    if (framebuffer == 0)
        return std::nullopt;
    GLint attachment = GL_COLOR_ATTACHMENT0;
    gl->glGetIntegerv(GL_DRAW_BUFFER0, &attachment);
    if (attachment < GL_COLOR_ATTACHMENT0 || attachment > GL_COLOR_ATTACHMENT0 + 15)
        return std::nullopt;
    GLint type = GL_NONE, name = 0;
    gl->glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GLenum(attachment),
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    if (type == GL_NONE)
        return std::nullopt;
    gl->glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GLenum(attachment),
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    GLint width = 0, height = 0;
    if (type == GL_RENDERBUFFER) {
        GLint bound = 0;
        gl->glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
        gl->glBindRenderbuffer(GL_RENDERBUFFER, GLuint(name));
        gl->glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
        gl->glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
        gl->glBindRenderbuffer(GL_RENDERBUFFER, GLuint(bound));
    } else if (type == GL_TEXTURE) {
        // The attachment does not tell the texture's target: only the query by name is safe.
        if (context.isOpenGLES() || context.format().version() < qMakePair(4, 5))
            return std::nullopt;
        using LevelQuery = void(QOPENGLF_APIENTRYP)(GLuint, GLint, GLenum, GLint*);
        const auto query = reinterpret_cast<LevelQuery>(context.getProcAddress("glGetTextureLevelParameteriv"));
        if (!query)
            return std::nullopt;
        GLint level = 0;
        gl->glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GLenum(attachment),
                                                  GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, &level);
        query(GLuint(name), level, GL_TEXTURE_WIDTH, &width);
        query(GLuint(name), level, GL_TEXTURE_HEIGHT, &height);
    }
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return QSize(width, height);
}

/// Carries out the state's pending clear, all of it or, with `covered` (window pixels, y up),
/// only what lies around it: the caller then writes every pixel of `covered` without
/// blending. Every pixel to transparent black, as the clear asked, whatever the clear
/// colour, scissor and write mask are now; they are left as they are.
void carryOutClear(DrawState& state, const QRect* covered = nullptr)
{
    if (!state.clearPending)
        return;
    state.clearPending = false;
    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    GLfloat color[4] = {0, 0, 0, 0};
    gl->glGetFloatv(GL_COLOR_CLEAR_VALUE, color);
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    gl->glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    const bool scissor = gl->glIsEnabled(GL_SCISSOR_TEST);
    GLint box[4] = {0, 0, 0, 0};
    gl->glGetIntegerv(GL_SCISSOR_BOX, box);
    gl->glClearColor(0, 0, 0, 0);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (!covered) {
        if (scissor)
            gl->glDisable(GL_SCISSOR_TEST);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    } else {
        // The strips around it, within the framebuffer: a clear even of no pixel at all costs
        // a software rasteriser a pass of its threads. Of unknown size, they reach beyond any.
        constexpr int kFar = 1 << 15;
        const QSize size = drawFramebufferSize(*QOpenGLContext::currentContext()).value_or(QSize(kFar, kFar));
        const int x0 = covered->left(), y0 = covered->top();
        const int x1 = x0 + covered->width(), y1 = y0 + covered->height();
        const QRect framebuffer(0, 0, size.width(), size.height());
        const QRect strips[4] = {QRect(0, 0, size.width(), y0), QRect(0, y1, size.width(), size.height() - y1),
                                 QRect(0, y0, x0, y1 - y0), QRect(x1, y0, size.width() - x1, y1 - y0)};
        bool scissored = false;
        for (const QRect& strip : strips) {
            const QRect left = strip & framebuffer;
            if (left.isEmpty())
                continue;
            if (!scissored)
                gl->glEnable(GL_SCISSOR_TEST);
            scissored = true;
            gl->glScissor(left.x(), left.y(), left.width(), left.height());
            gl->glClear(GL_COLOR_BUFFER_BIT);
        }
        gl->glScissor(box[0], box[1], box[2], box[3]);
        if (!scissor)
            gl->glDisable(GL_SCISSOR_TEST);
    }
    if (scissor)
        gl->glEnable(GL_SCISSOR_TEST);
    gl->glColorMask(mask[0], mask[1], mask[2], mask[3]);
    gl->glClearColor(color[0], color[1], color[2], color[3]);
}

/// A 1:1 copy of a bottom-up texture onto `target` (window pixels, y up) lands where the quad
/// would when the context can blit: inside the viewport, no scissor.
bool canBlitTo(const DrawState& state, const QRect& target)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    const QSurfaceFormat format = context->format();
    const bool canBlit = context->isOpenGLES() ? format.majorVersion() >= 3
                                               : format.majorVersion() >= 3
            || context->hasExtension(QByteArrayLiteral("GL_ARB_framebuffer_object"));
    const CGRect v = state.viewport;
    const QRect viewport(int(v.origin.x), int(v.origin.y), int(v.size.width), int(v.size.height));
    return canBlit && viewport.contains(target) && !context->functions()->glIsEnabled(GL_SCISSOR_TEST);
}

/// The state's texture bound for reading through its own framebuffer for the life of this,
/// the binding before put back at its end.
class TextureReading {
public:
    explicit TextureReading(DrawState& state)
        : m_gl(QOpenGLContext::currentContext()->extraFunctions())
    {
        m_gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_previous);
        if (!state.readFramebuffer) {
            m_gl->glGenFramebuffers(1, &state.readFramebuffer);
            m_gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, state.readFramebuffer);
            m_gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, state.texture, 0);
        } else {
            m_gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, state.readFramebuffer);
        }
        m_complete = m_gl->glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    ~TextureReading() { m_gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(m_previous)); }
    TextureReading(const TextureReading&) = delete;
    TextureReading& operator=(const TextureReading&) = delete;

    bool complete() const { return m_complete; }
    /// Copies texture rows [first, first + rows) 1:1 onto the same rows of `target`.
    void copyRows(const QRect& target, int first, int rows) const
    {
        m_gl->glBlitFramebuffer(0, first, target.width(), first + rows, target.left(), target.top() + first,
                                target.left() + target.width(), target.top() + first + rows, GL_COLOR_BUFFER_BIT,
                                GL_NEAREST);
    }

private:
    QOpenGLExtraFunctions* m_gl;
    GLint m_previous = 0;
    bool m_complete = false;
};

/// Makes the state's texture (left bound) width × height, its filter linear when new.
void prepareTexture(DrawState& state, QOpenGLFunctions& gl, int width, int height)
{
    if (!state.texture) {
        gl.glGenTextures(1, &state.texture);
        gl.glBindTexture(GL_TEXTURE_2D, state.texture);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
        gl.glBindTexture(GL_TEXTURE_2D, state.texture);
    }
    if (state.textureWidth != width || state.textureHeight != height) {
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        state.textureWidth = width;
        state.textureHeight = height;
        state.textureImage.reset();
        state.textureContext.reset();
    }
}

/// Renders `pixels` of the image into the state's bitmap and loads it into its texture, made
/// ready and bound by prepareTexture; false when the render fails (the texture then holds
/// nothing known). A screen render's buffer is loaded bottom up, band by band, each band's
/// texture rows handed to `loaded` as soon as they are in.
bool uploadImage(DrawState& state, QOpenGLFunctions& gl, const CIContextPtr& context, const CIImagePtr& image,
                 const CGRect& pixels, int width, int height, const std::function<void(int first, int rows)>& loaded)
{
    state.textureImage.reset();
    state.textureContext.reset();
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    if (state.bitmapBytes < bytes) {
        state.bitmap.reset(new std::uint8_t[bytes]);
        state.bitmapBytes = bytes;
    }
    std::uint8_t* bitmap = state.bitmap.get();
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const auto rowBytes = std::ptrdiff_t(width) * 4;
    const auto load = [&](int first, int rows) {
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, first, width, rows, GL_RGBA, GL_UNSIGNED_BYTE,
                           bitmap + std::size_t(first) * std::size_t(rowBytes));
    };
    // A screen render's buffer is converted on all cores, the bytes a render gives, its rows
    // bottom up as the framebuffer's run; each band is loaded (a software rasteriser does that
    // on this thread alone) while the workers convert the ones below it.
    constexpr int kBandRows = 16;
    const CGColorSpaceRef space = context->outputColorSpace();
    state.textureBottomUp = CIConvertPixelBufferImageInOrder(
        *image, pixels, space, kCIFormatRGBA8, bitmap + std::size_t(height - 1) * std::size_t(rowBytes), -rowBytes,
        kBandRows, [&](int top, int bottom) {
            // Rows [top, bottom) of the part counted from its top are texture rows counted from below.
            load(height - bottom, bottom - top);
            if (loaded)
                loaded(height - bottom, bottom - top);
        });
    if (!state.textureBottomUp) {
        if (!context->render(image, bitmap, rowBytes, pixels, kCIFormatRGBA8, space))
            return false;
        load(0, height);
    }
    state.textureImage = image;
    state.textureContext = context;
    state.texturePixels = pixels;
    return true;
}

} // namespace

// The raster surface ---------------------------------------------------------------------------

struct CGLRasterSurface::State {
    DrawState draw;
    QImage image{0, 0, QImage::Format_ARGB32_Premultiplied};
    // A clear waits until something draws: a frame that shows the same image at the same place
    // as the last one then touches no pixel at all.
    bool clearPending = false;
    // What the pixels hold besides the cleared background, when that is one image drawn 1:1.
    CIImagePtr shownImage;
    std::weak_ptr<const CIContext> shownContext;
    CGRect shownPixels = CGRectNull;
    QRect shownAt;
    // Or, drawn through the general path, where it landed: a frame that draws the same image
    // the same way again (a turned photo under a moving crop frame) finds its pixels there.
    bool shownComposited = false;
    CGRect shownInRect = CGRectNull;
    QTransform shownTransform;
    // The general path's rendered pixels, kept between frames at the largest size yet: a fresh
    // buffer for each new size (every zoom step) costs its page faults.
    std::unique_ptr<uchar[]> scratch;
    std::size_t scratchBytes = 0;

    void forgetShown()
    {
        shownImage.reset();
        shownContext.reset();
        shownPixels = CGRectNull;
        shownAt = QRect();
        shownComposited = false;
        shownInRect = CGRectNull;
        shownTransform = QTransform();
    }

    void clearNow()
    {
        if (clearPending) {
            image.fill(0);
            clearPending = false;
            forgetShown();
        }
    }

    /// Clears everything but `keep`, which the caller is about to write whole.
    void clearAround(const QRect& keep)
    {
        const int width = image.width();
        const auto rowBytes = std::size_t(image.bytesPerLine());
        uchar* bits = image.bits();
        for (int y = 0; y < image.height(); ++y) {
            uchar* row = bits + std::size_t(y) * rowBytes;
            if (y < keep.top() || y > keep.bottom()) {
                std::memset(row, 0, std::size_t(width) * 4);
                continue;
            }
            std::memset(row, 0, std::size_t(keep.left()) * 4);
            std::memset(row + std::size_t(keep.right() + 1) * 4, 0, std::size_t(width - keep.right() - 1) * 4);
        }
        clearPending = false;
    }

    /// Projection space to the image's pixels (top row first), through the viewport.
    QTransform toPixels() const
    {
        const QMatrix4x4 m = draw.projection * draw.modelView;
        CGRect v = draw.viewport;
        if (v.size.width <= 0 || v.size.height <= 0)
            v = CGRectMake(0, 0, image.width(), image.height());
        const QTransform clip(m(0, 0), m(1, 0), m(0, 1), m(1, 1), m(0, 3), m(1, 3));
        const QTransform window(v.size.width / 2, 0, 0, -v.size.height / 2, v.origin.x + v.size.width / 2,
                                image.height() - (v.origin.y + v.size.height / 2));
        return clip * window;
    }
};

namespace {

DrawState* rasterDrawState()
{
    return &rasterState(g_rasterSurface)->draw;
}

/// `inRect` as whole device pixels when the transform maps it 1:1 onto them, else null.
std::optional<QRect> pixelAlignedTarget(const QTransform& toPixels, const CGRect& inRect, int width, int height)
{
    constexpr double kSlack = 1e-3;
    if (toPixels.type() > QTransform::TxScale || toPixels.m11() <= 0 || toPixels.m22() >= 0)
        return std::nullopt;
    const QRectF mapped = toPixels.mapRect(QRectF(inRect.origin.x, inRect.origin.y, inRect.size.width, inRect.size.height));
    const double left = std::round(mapped.left()), top = std::round(mapped.top());
    if (std::abs(mapped.left() - left) > kSlack || std::abs(mapped.top() - top) > kSlack
        || std::abs(mapped.width() - width) > kSlack || std::abs(mapped.height() - height) > kSlack)
        return std::nullopt;
    return QRect(int(left), int(top), width, height);
}

/// Renders `part` of the image as premultiplied BGRA into `bits`: straight from the buffer
/// when the image is one, else through the context.
bool renderBGRA(const CIContext& context, const CIImagePtr& image, const CGRect& part, uchar* bits, std::ptrdiff_t rowBytes)
{
    const CGColorSpaceRef space = context.outputColorSpace();
    return CIConvertPixelBufferImage(*image, part, space, kCIFormatBGRA8, bits, rowBytes)
        || context.render(image, bits, rowBytes, part, kCIFormatBGRA8, space);
}

/// Draws the image 1:1 at `target` into a cleared surface, rendering straight into its pixels.
void rasterDrawAligned(CGLRasterSurface::State& s, const CIContextPtr& context, const CIImagePtr& image,
                       const CGRect& pixels, const QRect& target)
{
    const QRect visible = target & s.image.rect();
    if (s.clearPending && !s.shownComposited && s.shownImage == image && s.shownContext.lock() == context
        && CGRectEqualToRect(s.shownPixels, pixels) && s.shownAt == target) {
        s.clearPending = false; // the pixels already show exactly this
        return;
    }
    s.forgetShown();
    if (visible.isEmpty()) {
        s.clearNow();
        return;
    }
    s.clearAround(visible);
    // The visible rows and columns of fromRect; its top row is at target's top (y up).
    const CGRect part = CGRectMake(pixels.origin.x + (visible.left() - target.left()),
                                   pixels.origin.y + (target.bottom() - visible.bottom()), visible.width(),
                                   visible.height());
    uchar* at = s.image.bits() + std::size_t(visible.top()) * std::size_t(s.image.bytesPerLine())
        + std::size_t(visible.left()) * 4;
    if (!renderBGRA(*context, image, part, at, s.image.bytesPerLine())) {
        for (int y = visible.top(); y <= visible.bottom(); ++y)
            std::memset(s.image.scanLine(y) + std::size_t(visible.left()) * 4, 0, std::size_t(visible.width()) * 4);
        return;
    }
    s.shownImage = image;
    s.shownContext = context;
    s.shownPixels = pixels;
    s.shownAt = target;
}

/// Any other draw: rendered aside and composited source over through the transform. Only the
/// part of fromRect that reaches the surface is rendered (an enlarged image mostly lies
/// outside it), and the surface is painted in bands of rows side by side.
void rasterDrawComposited(CGLRasterSurface::State& s, const CIContextPtr& context, const CIImagePtr& image,
                          const CGRect& pixels, const CGRect& inRect, int width, int height)
{
    // The bitmap's first row is fromRect's top, which lands at inRect's top edge (y up).
    const QTransform toProjection(inRect.size.width / width, 0, 0, -inRect.size.height / height, inRect.origin.x,
                                  inRect.origin.y + inRect.size.height);
    const QTransform surfaceTransform = s.toPixels();
    if (s.clearPending && s.shownComposited && s.shownImage == image && s.shownContext.lock() == context
        && CGRectEqualToRect(s.shownPixels, pixels) && CGRectEqualToRect(s.shownInRect, inRect)
        && s.shownTransform == surfaceTransform) {
        s.clearPending = false; // cleared and drawn the same way, the pixels come out as they are
        return;
    }
    const bool onCleared = s.clearPending;
    s.clearNow();
    s.forgetShown();
    const QTransform toSurface = toProjection * surfaceTransform;
    const QRect reached = toSurface.mapRect(QRectF(0, 0, width, height)).toAlignedRect() & s.image.rect();
    if (reached.isEmpty() || !toSurface.isInvertible())
        return;
    // The bitmap's pixels under the reached part, with two around them for the filter.
    constexpr int kFilterMargin = 2;
    const QRect used = toSurface.inverted().mapRect(QRectF(reached)).toAlignedRect().adjusted(
                           -kFilterMargin, -kFilterMargin, kFilterMargin, kFilterMargin)
        & QRect(0, 0, width, height);
    if (used.isEmpty())
        return;
    const std::size_t rowBytes = std::size_t(used.width()) * 4;
    const std::size_t bytes = rowBytes * std::size_t(used.height());
    if (s.scratchBytes < bytes) {
        s.scratch.reset(new uchar[bytes]);
        s.scratchBytes = bytes;
    }
    const CGRect part = CGRectMake(pixels.origin.x + used.left(), pixels.origin.y + (height - 1 - used.bottom()),
                                   used.width(), used.height());
    if (!renderBGRA(*context, image, part, s.scratch.get(), std::ptrdiff_t(rowBytes)))
        return;
    const QImage rendered(s.scratch.get(), used.width(), used.height(), qsizetype(rowBytes),
                          QImage::Format_ARGB32_Premultiplied);
    const QTransform fromRendered = QTransform::fromTranslate(used.left(), used.top()) * toSurface;
    // Each band paints through its own painter into its own rows: the same pixels a single
    // painter gives, each thread writing only rows no other touches.
    constexpr int kBandRows = 64;
    uchar* const bits = s.image.bits();
    const auto surfaceRowBytes = qsizetype(s.image.bytesPerLine());
    const int surfaceWidth = s.image.width();
    runDisplayBands(reached.top(), reached.bottom() + 1, kBandRows, [&](int first, int last) {
        QImage band(bits + std::size_t(first) * std::size_t(surfaceRowBytes), surfaceWidth, last - first,
                    surfaceRowBytes, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&band);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(fromRendered * QTransform::fromTranslate(0, -first));
        painter.drawImage(QPointF(0, 0), rendered);
    });
    // Only a draw onto a cleared surface can be found again: one over other pixels depends on them.
    if (onCleared) {
        s.shownImage = image;
        s.shownContext = context;
        s.shownPixels = pixels;
        s.shownComposited = true;
        s.shownInRect = inRect;
        s.shownTransform = surfaceTransform;
    }
}

void rasterFillRects(CGLRasterSurface::State& s, const CGRect* rects, int count, const QColor& color)
{
    s.clearNow();
    s.forgetShown();
    QPainter painter(&s.image);
    painter.setCompositionMode(QPainter::CompositionMode_Source); // a fill replaces, as without blending
    painter.setTransform(s.toPixels());
    for (int i = 0; i < count; ++i)
        painter.fillRect(QRectF(rects[i].origin.x, rects[i].origin.y, rects[i].size.width, rects[i].size.height), color);
}

} // namespace

CGLRasterSurface::State* rasterState(CGLRasterSurface* surface)
{
    return surface->d.get();
}

CGLRasterSurface::CGLRasterSurface()
    : d(std::make_unique<State>())
{
}

CGLRasterSurface::~CGLRasterSurface()
{
    if (g_rasterSurface == this)
        g_rasterSurface = nullptr;
}

void CGLRasterSurface::resize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (d->image.width() == width && d->image.height() == height)
        return;
    d->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    d->image.fill(0);
    d->clearPending = false;
    d->forgetShown();
}

const QImage& CGLRasterSurface::image()
{
    d->clearNow();
    return d->image;
}

void CGLMakeRasterSurfaceCurrent(CGLRasterSurface* surface)
{
    g_rasterSurface = surface;
}

CGLRasterSurface* CGLCurrentRasterSurface()
{
    return g_rasterSurface;
}

bool CGLHasCurrentTarget()
{
    return g_rasterSurface || QOpenGLContext::currentContext();
}

void CGLClear()
{
    if (g_rasterSurface) {
        rasterState(g_rasterSurface)->clearPending = true;
        return;
    }
    QOpenGLContext* context = QOpenGLContext::currentContext();
    DrawState* state = context ? currentState() : nullptr;
    if (!state)
        return;
    QOpenGLFunctions* gl = context->functions();
    GLfloat clearColor[4] = {1, 1, 1, 1};
    gl->glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
    GLboolean mask[4] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
    gl->glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    const bool transparent = clearColor[0] == 0 && clearColor[1] == 0 && clearColor[2] == 0 && clearColor[3] == 0;
    // Only a clear of every pixel to transparent black waits for the next draw.
    if (transparent && mask[0] && mask[1] && mask[2] && mask[3] && !gl->glIsEnabled(GL_SCISSOR_TEST)) {
        state->clearPending = true;
        state->onlyCleared = true;
        return;
    }
    carryOutClear(*state);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    state->onlyCleared = transparent;
}

void CGLFinishDrawing()
{
    if (g_rasterSurface || !QOpenGLContext::currentContext())
        return;
    if (DrawState* state = currentState())
        carryOutClear(*state);
}

int CGLGetError()
{
    if (g_rasterSurface)
        return 0;
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? int(context->functions()->glGetError()) : 0;
}

void CGLSetViewport(int x, int y, int width, int height)
{
    if (DrawState* state = currentState()) {
        if (!g_rasterSurface)
            QOpenGLContext::currentContext()->functions()->glViewport(x, y, width, height);
        state->viewport = CGRectMake(x, y, width, height);
    }
}

void CGLSetOrthographicProjection(double left, double right, double bottom, double top, double nearZ, double farZ)
{
    if (DrawState* state = currentState()) {
        state->projection.setToIdentity();
        state->projection.ortho(float(left), float(right), float(bottom), float(top), float(nearZ), float(farZ));
    }
}

void CGLSetModelViewIdentity()
{
    if (DrawState* state = currentState())
        state->modelView.setToIdentity();
}

void CGLRotateModelView(double degrees)
{
    if (DrawState* state = currentState())
        state->modelView.rotate(float(degrees), 0, 0, 1);
}

CGRect CGLCurrentViewport()
{
    const DrawState* state = currentState();
    return state ? state->viewport : CGRectZero;
}

void CGLFillRects(const CGRect* rects, int count, double red, double green, double blue, double alpha)
{
    if (g_rasterSurface) {
        const auto unit = [](double v) { return std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0); };
        rasterFillRects(*rasterState(g_rasterSurface), rects, count,
                        QColor::fromRgbF(float(unit(red)), float(unit(green)), float(unit(blue)), float(unit(alpha))));
        return;
    }
    DrawState* state = currentState();
    QOpenGLShaderProgram* shader = state ? program(*state, false) : nullptr;
    if (!shader)
        return;
    const float color[4] = {float(red), float(green), float(blue), float(alpha)};
    carryOutClear(*state);
    state->onlyCleared = false;
    for (int i = 0; i < count; ++i) {
        const auto x0 = float(rects[i].origin.x), y0 = float(rects[i].origin.y);
        const auto x1 = float(rects[i].origin.x + rects[i].size.width), y1 = float(rects[i].origin.y + rects[i].size.height);
        const float vertices[16] = {x0, y0, 0, 0, x1, y0, 0, 0, x0, y1, 0, 0, x1, y1, 0, 0};
        drawQuad(*state, *shader, vertices, false, color);
    }
}

void CIContextDrawImageInCurrentGLContext(const CIContextPtr& context, const CIImagePtr& image, const CGRect& inRect,
                                          const CGRect& fromRect)
{
    if (!context || !image || !CGRectIsDrawable(inRect) || !CGRectIsDrawable(fromRect))
        return;
    if (g_rasterSurface) {
        CGLRasterSurface::State& s = *rasterState(g_rasterSurface);
        const int width = int(std::lround(fromRect.size.width));
        const int height = int(std::lround(fromRect.size.height));
        const CGRect pixels = CGRectMake(std::round(fromRect.origin.x), std::round(fromRect.origin.y), width, height);
        const std::optional<QRect> target = pixelAlignedTarget(s.toPixels(), inRect, width, height);
        if (target && s.clearPending)
            rasterDrawAligned(s, context, image, pixels, *target);
        else
            rasterDrawComposited(s, context, image, pixels, inRect, width, height);
        return;
    }
    DrawState* state = currentState();
    QOpenGLShaderProgram* shader = state ? program(*state, true) : nullptr;
    if (!shader)
        return;
    const int width = int(std::lround(fromRect.size.width));
    const int height = int(std::lround(fromRect.size.height));
    const CGRect pixels = CGRectMake(std::round(fromRect.origin.x), std::round(fromRect.origin.y), width, height);
    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    gl->glActiveTexture(GL_TEXTURE0);
    const bool current = state->texture && state->textureImage == image && state->textureContext.lock() == context
        && CGRectEqualToRect(state->texturePixels, pixels);
    // Drawn 1:1 onto whole pixels, every pixel centre samples a texel centre, where the linear
    // filter gives the texel itself: the nearest one is the same value for less of a software
    // rasteriser's work.
    const std::optional<QRect> aligned = alignedInWindow(*state, inRect, width, height);
    // Onto cleared pixels, source over is the source itself: a bottom-up texture is copied
    // straight there, a screen render's band by band as each is loaded.
    const bool blit = aligned && state->onlyCleared && (!current || state->textureBottomUp) && canBlitTo(*state, *aligned);
    if (current)
        gl->glBindTexture(GL_TEXTURE_2D, state->texture);
    else
        prepareTexture(*state, *gl, width, height);
    bool copied = false;
    {
        std::optional<TextureReading> reading;
        if (blit && !reading.emplace(*state).complete())
            reading.reset();
        if (current) {
            if (reading) {
                reading->copyRows(*aligned, 0, height);
                copied = true;
            }
        } else {
            const auto copy = [&](int first, int rows) { reading->copyRows(*aligned, first, rows); };
            if (!uploadImage(*state, *gl, context, image, pixels, width, height,
                             reading ? std::function<void(int, int)>(copy) : nullptr)) {
                gl->glBindTexture(GL_TEXTURE_2D, 0);
                return;
            }
            copied = reading && state->textureBottomUp;
        }
    }
    if (copied) {
        carryOutClear(*state, &*aligned);
        state->onlyCleared = false;
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    const GLint filter = aligned ? GL_NEAREST : GL_LINEAR;
    if (filter != state->textureFilter) {
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        state->textureFilter = filter;
    }
    // The bitmap's first row is the top of fromRect and lands at texture row 0 (t = 0): the
    // quad's top edge takes t = 0, its bottom t = 1; rows loaded bottom up the other way round.
    const auto x0 = float(inRect.origin.x), y0 = float(inRect.origin.y);
    const auto x1 = float(inRect.origin.x + inRect.size.width), y1 = float(inRect.origin.y + inRect.size.height);
    const float top = state->textureBottomUp ? 1 : 0, bottom = 1 - top;
    const float vertices[16] = {x0, y0, 0, bottom, x1, y0, 1, bottom, x0, y1, 0, top, x1, y1, 1, top};
    const float none[4] = {0, 0, 0, 0};
    const bool blend = !state->onlyCleared;
    // Without blending the quad writes each pixel it covers; a turned or scaled one may leave
    // some at its edges, which the clear then still has to reach.
    if (aligned && !blend)
        carryOutClear(*state, &*aligned);
    else
        carryOutClear(*state);
    if (blend) {
        gl->glEnable(GL_BLEND);
        gl->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); // premultiplied
    }
    drawQuad(*state, *shader, vertices, true, none);
    if (blend)
        gl->glDisable(GL_BLEND);
    state->onlyCleared = false;
    gl->glBindTexture(GL_TEXTURE_2D, 0);
}
