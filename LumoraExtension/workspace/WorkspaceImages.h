#pragma once

#include <QString>
#include <memory>

class NSImage;

/// The viewer's and player's own pictures ("avPlay", "avPause", "largeOpenFolder",
/// "unsupportedImage", "toolbar_edit", "toolbar_editSelected"), drawn in code at any scale so
/// that no bitmap resource is needed. One object per name; an unknown name gives an empty
/// image, never null. Main thread.
std::shared_ptr<NSImage> workspaceImageNamed(const QString& name);
