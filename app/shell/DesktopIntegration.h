#pragma once

#include <QStringList>

/// The MIME types of every image type the program knows (the types the Open command and the
/// desktop hand over), each once, in the type table's order. The desktop entry lists these
/// and folders.
QStringList openableMimeTypes();
