#include "LumoraExtension/render/RenderRegistration.h"

#include "LumoraExtension/render/AutoEnhanceAdjustment.h"

void ensureRenderClassesRegistered()
{
    // Referring to each class's parameter table pulls its object file, and with it the
    // static entry that registers the class for decoding.
    static const void* const classes[] = {
        static_cast<const void*>(&AutoEnhanceAdjustment::kParameters),
    };
    asm volatile("" : : "r"(classes) : "memory");
}
