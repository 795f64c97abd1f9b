#pragma once

#include <memory>

class Document;
class NSWindow;

/// What the sidebar, the grid and the viewer ask of their window's controller. The window
/// controller implements it; their tests use doubles.
class WindowControllerServices {
public:
    virtual ~WindowControllerServices() = default;
    virtual std::shared_ptr<Document> document() const = 0;
    /// Read from the document: YES for a Photos library window.
    virtual bool forPhotosLibrary() const = 0;
    virtual bool forFileBrowser() const { return !forPhotosLibrary(); }
    /// A file to edit is set, or the application runs in plug-in mode.
    virtual bool singleFileEditMode() const = 0;
    virtual bool pluginMode() const = 0;
    /// Between "entering modal state" and "exiting modal state" for this window.
    virtual bool inModalState() const = 0;
    /// Shows the info panel when it is hidden.
    virtual void showInfo() = 0;
    /// The object of the notifications between this window's parts.
    virtual const void* notificationObject() const = 0;
    /// The browser window; nullptr without one.
    virtual NSWindow* browserWindow() const { return nullptr; }
    /// Writes the window's configuration.
    virtual void saveConfiguration() {}
};
