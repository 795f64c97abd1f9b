#pragma once

class QPalette;

/// The palette of the theme: window and controls in the theme's dark greys, text in its
/// light label grey, selections in the outline views' blue. Standard widgets (alerts, menus,
/// file panels) drawn with it match the themed views.
QPalette themePalette();

/// Makes the whole application dark whatever the desktop says: the DarkAqua appearance and
/// the theme's palette on the Qt application. The application's start and the extension's
/// entry call it once, on the main thread, after the application object exists.
void applyApplicationTheme();
