// Exports only an unrelated function, with no PHEditingExtensionEntry to find.
extern "C" int somethingElse()
{
    return 42;
}
