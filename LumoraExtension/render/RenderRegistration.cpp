#include "LumoraExtension/render/RenderRegistration.h"

#include "LumoraExtension/render/AutoEnhanceAdjustment.h"
#include "LumoraExtension/render/LUTAdjustment.h"
#include "LumoraExtension/render/LUTFilter.h"

void ensureRenderClassesRegistered()
{
    // Referring to each class's own code or table pulls its object file, and with it the
    // static entry that registers the class.
    static const void* const classes[] = {
        static_cast<const void*>(&AutoEnhanceAdjustment::kParameters),
        static_cast<const void*>(&LUTAdjustment::kParameters),
        reinterpret_cast<const void*>(&LUTFilter::inputTable),
    };
    asm volatile("" : : "r"(classes) : "memory");
}
