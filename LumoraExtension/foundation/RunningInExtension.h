#pragma once

/// YES from the moment the program image is loaded: every reader takes the extension's
/// branch until the application's launch sequence (or its hosting of the editor and batch
/// work) clears it. The extension never clears it. Main thread.
extern bool gRunningInExtension;
