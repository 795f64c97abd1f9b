#pragma once

#include <QStringList>

/// The stand-in's editing host: plays the Photos application hosting an editing extension.
///   lumora-editing-host [--library PATH] --extension LIBRARY [--press done|cancel] [--screenshot FILE] ASSET-ID
/// (Not "--plugin": Qt takes that option for itself.) Loads the extension, asks it about the asset's adjustment data, shows its view in a window
/// with Done and Cancel, and on Done stores the edit through a change request. --press presses a
/// button once editing has started (for tests), --screenshot saves the window just before.
/// Answers the exit status: 0 saved or cancelled, 1 failed, 2 bad usage.
int runEditingHost(const QStringList& arguments);
