#include "app/shell/LaunchEntry.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv)
{
#ifdef __GLIBC__
    // Blocks of a megabyte and more are mapped on their own and given back when freed. By
    // default the allocator raises that threshold after each large free, and then keeps the
    // freed pictures of every closed editor as resident free space in its heaps.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    return lumoraApplicationMain(argc, argv);
}
