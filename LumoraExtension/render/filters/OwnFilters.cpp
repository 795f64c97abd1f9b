/*
 * Ties the program's own filters to whoever calls ensureOwnFiltersRegistered. The registration
 * happens in static entries in the filters' own files; the function here just refers to those
 * classes. Call it before looking a filter up by class name.
 */
#include "LumoraExtension/render/filters/OwnFilters.h"

#include "LumoraExtension/render/filters/AutoWBPrefilter.h"
#include "LumoraExtension/render/filters/BlackAndWhiteFilter.h"
#include "LumoraExtension/render/filters/ChromaticAberrationFilter.h"
#include "LumoraExtension/render/filters/DivideByNFilter.h"
#include "LumoraExtension/render/filters/EnhanceFilter.h"
#include "LumoraExtension/render/filters/HotColdPixels.h"
#include "LumoraExtension/render/filters/LinearComboFilter.h"
#include "LumoraExtension/render/filters/NormalizeFilter.h"
#include "LumoraExtension/render/filters/Recovery.h"
#include "LumoraExtension/render/filters/VignetteFilter.h"

// A new filter needs its own entry in this table, or its file is linked only if something else
// refers to it.
void ensureOwnFiltersRegistered()
{
    // Referring to each class's own code pulls its object file, and with it the static
    // entries that register the filter and its kernels.
    static const void* const classes[] = {
        reinterpret_cast<const void*>(&AutoWBPrefilter::inputTable),
        reinterpret_cast<const void*>(&BlackAndWhiteFilter::inputTable),
        reinterpret_cast<const void*>(&ChromaticAberrationFilter::inputTable),
        reinterpret_cast<const void*>(&DivideByNFilter::inputTable),
        reinterpret_cast<const void*>(&EnhanceFilter::inputTable),
        reinterpret_cast<const void*>(&HotColdPixels::inputTable),
        reinterpret_cast<const void*>(&LinearComboFilter::inputTable),
        reinterpret_cast<const void*>(&NormalizeFilter::inputTable),
        reinterpret_cast<const void*>(&Recovery::inputTable),
        reinterpret_cast<const void*>(&VignetteFilter::inputTable),
    };
    // The empty assembly takes the table's address as input, so the compiler has to keep the table
    // and its references although no code reads them.
    asm volatile("" : : "r"(classes) : "memory");
}
