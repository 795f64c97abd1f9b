#include "app/shell/LaunchEntry.h"

int main(int argc, char** argv)
{
    return lumoraApplicationMain(argc, argv);
}
