#include "platform/display/CGLContext.h"
#include "platform/display/MTLDevice.h"

#include <gtest/gtest.h>
#include <QtGlobal>

namespace {

struct StandInReset {
    ~StandInReset()
    {
        MTLResetStandInDevice();
        qunsetenv(kLumoraStandInMetalDeviceVariable);
    }
};

TEST(MTLDeviceTest, NoDeviceUnlessTheStandInIsSwitchedOn)
{
    StandInReset reset;
    qunsetenv(kLumoraStandInMetalDeviceVariable);
    EXPECT_EQ(MTLCreateSystemDefaultDevice(), nullptr);

    struct Case {
        const char* variable;
        QString expectedName; // empty: no device
    };
    // "0" means off, "1" gives the default name, and other text becomes the device's name.
    const Case cases[] = {{"0", {}}, {"1", kLumoraStandInMetalDeviceName}, {"Test GPU", QStringLiteral("Test GPU")}};
    for (const Case& c : cases) {
        qputenv(kLumoraStandInMetalDeviceVariable, c.variable);
        const MTLDeviceRef device = MTLCreateSystemDefaultDevice();
        if (c.expectedName.isEmpty()) {
            EXPECT_EQ(device, nullptr) << c.variable;
        } else {
            ASSERT_NE(device, nullptr) << c.variable;
            EXPECT_EQ(device->name(), c.expectedName);
        }
    }

    // The call overrides the variable both ways.
    MTLSetStandInDeviceEnabled(false);
    EXPECT_EQ(MTLCreateSystemDefaultDevice(), nullptr);
    // With the variable gone, only the call can account for the device that follows.
    qunsetenv(kLumoraStandInMetalDeviceVariable);
    MTLSetStandInDeviceEnabled(true);
    ASSERT_NE(MTLCreateSystemDefaultDevice(), nullptr);
    EXPECT_EQ(*MTLCreateSystemDefaultDevice(), MTLDevice(kLumoraStandInMetalDeviceName));
}

TEST(CGLContextTest, SharingAndBadPixelFormat)
{
    const auto format = std::make_shared<const CGLPixelFormat>(32, 24);
    CGLContextRef first;
    ASSERT_EQ(CGLCreateContext(format, nullptr, &first), kCGLNoError);
    CGLContextRef shared;
    ASSERT_EQ(CGLCreateContext(format, first, &shared), kCGLNoError);
    CGLContextRef alone;
    ASSERT_EQ(CGLCreateContext(format, nullptr, &alone), kCGLNoError);

    EXPECT_TRUE(shared->sharesObjectsWith(*first));
    EXPECT_FALSE(alone->sharesObjectsWith(*first));
    EXPECT_NE(shared->identifier(), first->identifier());
    // Compares shared pointers, so the context must hold the very same format object, not an equal
    // one.
    EXPECT_EQ(shared->pixelFormat(), format);

    // Starts out non-null so that the null below proves the failing call clears its output.
    CGLContextRef failed = first;
    EXPECT_EQ(CGLCreateContext(nullptr, first, &failed), kCGLBadPixelFormat);
    EXPECT_EQ(failed, nullptr);
}

} // namespace
