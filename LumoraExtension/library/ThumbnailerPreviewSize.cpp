// The user's preview-size preference, apart from the rest of the thumbnailer.
#include "LumoraExtension/library/Thumbnailer.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "platform/foundation/NSUserDefaults.h"

CGSize Thumbnailer::adjustFullSizeForPreviewPreference(CGSize fullSize, CGSize outputSize)
{
    const qint64 preference =
        NSUserDefaults::standardUserDefaults().integerForKey(QStringLiteral("Preview Size Defaults Key"));
    const CGRect output = CGRectMake(0, 0, outputSize.width, outputSize.height);
    if (preference == 2) {
        const CGRect fitted =
            CGRectIntegral(centerAndScaleRect1InsideRect2PreservingRect1AspectRatio(output, CGRectMake(0, 0, 5120, 5120)));
        return fitted.size.width < outputSize.width ? fitted.size : outputSize;
    }
    if (preference == 1) {
        if (outputSize.width >= fullSize.width && outputSize.height >= fullSize.height)
            return CGSizeMake(outputSize.width / 2, outputSize.height / 2);
        const CGRect half = CGRectMake(0, 0, fullSize.width / 2, fullSize.height / 2);
        const CGRect fitted = centerAndScaleRect1InsideRect2PreservingRect1AspectRatio(output, half);
        return fitted.size.width < outputSize.width ? CGRectIntegral(fitted).size : outputSize;
    }
    return outputSize;
}
