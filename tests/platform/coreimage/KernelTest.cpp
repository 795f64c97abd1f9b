/*
 * Follows kernel texts from parsing, through lookup, to drawing. The parser reads only
 * declarations and derives a kernel's kind from its return type and arguments; the lookup then
 * pairs a declaration with a routine registered under that name and signature, so kernel bodies
 * are never what computes the pixels. The tests rely on testGain, testShift and testBox being
 * registered before they run. Failures are reported through empty or null results together with an
 * error, not by exceptions.
 */
#include "platform/coreimage/CIKernel.h"
#include "platform/coreimage/CIKernelParser.h"
#include "platform/coreimage/CIVector.h"

#include "CoreImageTestSupport.h"

#include <gtest/gtest.h>

using citest::Pixel;

TEST(CIKernelParser, ReadsDeclarationsAndSkipsBodiesCommentsAndHelpers)
{
    // Each oddity could mislead a simple scanner: a brace inside a comment, a macro, a helper
    // function without the kernel keyword, nested braces in a body, a kernel that is commented
    // out, and a body that starts on the next line.
    const QString text = QStringLiteral(
        "/* header { not a body } */\n"
        "#define LUMA vec3(0.2126, 0.7152, 0.0722)\n"
        "float luma(vec3 c) { return dot(c, LUMA); }\n"
        "kernel vec4 curves(sampler s, __table sampler t, float n) { if (x) { y; } return s; }\n"
        "// kernel vec4 commentedOut(float x) {}\n"
        "kernel vec2 lens(vec2 centre, const float k)\n{ return destCoord(); }\n"
        "kernel vec4 fill(__color c) { return c; }\n");
    QList<CIKernelDeclaration> found;
    QString error;
    ASSERT_TRUE(CIParseKernelDeclarations(text, &found, &error)) << qPrintable(error);
    // Stops the test on a wrong count, since the checks below index the list.
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].name, QStringLiteral("curves"));
    // A vec4 result with sampler arguments makes a general kernel.
    EXPECT_EQ(found[0].kind, CIKernelKind::General); 
    // The __table qualifier is dropped: the second argument counts as a plain sampler.
    EXPECT_EQ(found[0].arguments, (QList<CIKernelArgumentType>{CIKernelArgumentType::Sampler, CIKernelArgumentType::Sampler,
                                                               CIKernelArgumentType::Float}));
    // The vec2 result makes it a warp kernel. The const before its second argument leaves no trace
    // in the type list.
    EXPECT_EQ(found[1].kind, CIKernelKind::Warp);
    EXPECT_EQ(found[1].arguments, (QList<CIKernelArgumentType>{CIKernelArgumentType::Vec2, CIKernelArgumentType::Float}));
    // Lines are counted from 1 and include the skipped comment, macro and helper lines before this
    // kernel.
    EXPECT_EQ(found[1].line, 6);
    EXPECT_EQ(found[2].kind, CIKernelKind::Color);
    // The signature keeps return type, name and argument types but leaves out argument names.
    EXPECT_EQ(found[2].signature(), QStringLiteral("vec4 fill(__color)"));
}

TEST(CIKernelParser, RejectsMalformedTexts)
{
    const char* const bad[] = {
        "kernel vec4 f(__sample s, mat3 m) { }",  // unknown type
        "kernel vec4 f(__sample s) { return s; ", // unterminated body
        "kernel vec4 f(__sample s",               // unterminated arguments
        "kernel vec3 f(float x) { }",             // unsupported return type
        "kernel vec2 f(sampler s) { }",           // warp kernels take no image
        "kernel vec4 f(__sample a, sampler b) { }", // colour and general arguments mixed
        "kernel vec4 f(float) { }",               // argument without a name
        "/* never closed",
        "} kernel vec4 f(float x) { }",
    };
    for (const char* text : bad) {
        QString error;
        // No list is passed for the declarations, so the parser has to accept null there and still
        // report the error.
        EXPECT_FALSE(CIParseKernelDeclarations(QString::fromLatin1(text), nullptr, &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

TEST(CIKernel, ResolvesDeclarationsInTheLibraryAndFailsLikeCompiling)
{
    NSError error;
    // Kernels come back in the order of the text. The argument names differ from those used for
    // testGain elsewhere in these tests, which does not matter for the match.
    const auto kernels = CIKernel::kernelsWithString(
        QStringLiteral("kernel vec4 testGain(__sample image, float amount) { return image * amount; }\n"
                       "kernel vec2 testShift(vec2 by) { return destCoord() - by; }\n"
                       "kernel vec4 testBox(sampler s) { return sample(s, samplerCoord(s)); }"),
        &error);
    ASSERT_EQ(kernels.size(), 3) << qPrintable(error.localizedDescription());
    EXPECT_TRUE(error.isNull());
    // The list holds base pointers, so the casts check that objects of the matching subclass were
    // created.
    EXPECT_NE(std::dynamic_pointer_cast<CIColorKernel>(kernels[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<CIWarpKernel>(kernels[1]), nullptr);
    EXPECT_EQ(kernels[2]->kind(), CIKernelKind::General);

    // The registered testGain takes a __sample and a float; a different type, a missing argument
    // or a sampler in place of the __sample is a mismatch. In the case with two kernels the first
    // one is valid, yet the unknown second one makes the whole call fail and no partial list is
    // returned.
    struct Case {
        const char* text;
        CIKernelErrorCode code;
    } cases[] = {
        {"kernel vec4 noSuchKernel(__sample s) { return s; }", CIKernelErrorUnknownKernel},
        {"kernel vec4 testGain(__sample s, vec2 g) { return s; }", CIKernelErrorSignatureMismatch},
        {"kernel vec4 testGain(__sample s) { return s; }", CIKernelErrorSignatureMismatch},
        {"kernel vec4 testGain(sampler s, float g) { return s; }", CIKernelErrorSignatureMismatch},
        {"kernel vec4 testGain(__sample s, float g) { return s; } kernel vec4 missing(float x) {}",
         CIKernelErrorUnknownKernel},
        {"not a kernel text", CIKernelErrorSyntax},
    };
    for (const Case& c : cases) {
        NSError e;
        EXPECT_TRUE(CIKernel::kernelsWithString(QString::fromLatin1(c.text), &e).isEmpty()) << c.text;
        EXPECT_EQ(e.domain(), CIKernelErrorDomain) << c.text;
        EXPECT_EQ(e.code(), c.code) << c.text;
    }
}

TEST(CIKernel, ApplyChecksArgumentsAndComputes)
{
    // The body is empty, so the doubling checked below can only come from the registered routine.
    const auto gain = CIColorKernel::kernelWithString(QStringLiteral("kernel vec4 testGain(__sample s, float g) {}"));
    ASSERT_TRUE(gain);
    const CIImagePtr source = citest::floatImage(4, 3, [](int x, int y) { return Pixel{0.1f * x, 0.2f * y, 0.5f, 1.f}; });
    NSError error;
    // One argument is given where the declaration has two.
    EXPECT_EQ(gain->applyWithExtent(source->extent(), {variantFromObject(source)}, &error), nullptr);
    EXPECT_EQ(error.code(), CIKernelErrorBadArguments);
    // The count is right, but a number stands where the image belongs. No error object is passed,
    // which must be allowed.
    EXPECT_EQ(gain->applyWithExtent(source->extent(), {QVariant(2.0), QVariant(2.0)}), nullptr);

    const CIImagePtr out = gain->applyWithExtent(source->extent(), {variantFromObject(source), QVariant(2.0)});
    ASSERT_TRUE(out);
    const auto pixels = citest::renderFloat(*citest::plainContext(), out, source->extent());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const Pixel p = pixels.at(x, y);
            EXPECT_FLOAT_EQ(p[0], 0.2f * x);
            EXPECT_FLOAT_EQ(p[1], 0.4f * y);
            EXPECT_FLOAT_EQ(p[2], 1.0f);
            // Alpha is expected to stay at 1 while the colours double.
            EXPECT_FLOAT_EQ(p[3], 1.0f);
        }
}

TEST(CIKernelLibrary, RefusesBadRegistrations)
{
    // Does nothing; it only has to have the parameter list that registration expects, as the
    // registrations below must be refused.
    auto routine = [](float* __restrict, const float* const* __restrict, const float* __restrict, int, int, int) {};
    // The name is already taken, even though the signature is the same.
    EXPECT_FALSE(CIKernelLibrary::registerColorKernel(QStringLiteral("kernel vec4 testGain(__sample s, float g)"), routine));
    EXPECT_FALSE(CIKernelLibrary::registerColorKernel(QStringLiteral("kernel vec4 broken(__sample s"), routine));
    // The text is well formed, but its sampler argument makes it a general kernel, which cannot be
    // registered as a colour kernel.
    EXPECT_FALSE(CIKernelLibrary::registerColorKernel(QStringLiteral("kernel vec4 generalOne(sampler s)"), routine));
    EXPECT_TRUE(CIKernelLibrary::routineNamed(QStringLiteral("testBox")) != nullptr);
}
