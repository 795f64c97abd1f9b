#pragma once

#include "platform/appkit/NSTextView.h"

#include <QPointer>
#include <QStringList>
#include <memory>

class NSPanel;

/// The text view of the panel: its own find client, with the find bar over its enclosing
/// view and incremental searching.
class CameraTextView : public NSTextView {
    LM_RESPONDER_NO_ACTIONS(CameraTextView, NSTextView)
public:
    using NSTextView::NSTextView;
    void awakeFromNib() override;
    /// Shows the find interface.
    void find(NSObject* sender) override;
    NSTextFinder* finder() const { return m_textFinder.get(); }

private:
    std::unique_ptr<NSTextFinder> m_textFinder;
};

/// The view around the text view (the find bar's container).
class CameraScrollView : public NSView {
    LM_RESPONDER_NO_ACTIONS(CameraScrollView, NSView)
public:
    using NSView::NSView;
    CameraTextView* textView() const { return m_textView; }
    void setTextView(CameraTextView* view) { m_textView = view; }
    void layout() override;

private:
    QPointer<CameraTextView> m_textView;
};

/// The panel listing the cameras whose RAW files the decoder supports, one per line, in a
/// read-only text view with a find bar that narrows the list as the user types. The panel
/// and its views come from the interface file "SupportedCameras", this object its owner.
class SupportedCamerasController : public NSResponder {
    LM_RESPONDER_NO_ACTIONS(SupportedCamerasController, NSResponder)
public:
    SupportedCamerasController();
    ~SupportedCamerasController() override;

    /// Registers the builder of "SupportedCameras" in the main bundle (once).
    static void registerInterface();
    /// Loads the panel with this controller as owner; NO when the file cannot be built.
    bool loadInterface();

    /// Fills the list (on systems where the list is available).
    void awakeFromNib() override;
    /// YES on macOS 10.15 or later.
    static bool worksOnThisMachine();
    /// Shows and makes key the panel, or orders it out.
    void show(bool visible);

    /// The models joined with "\n"; an empty first entry is dropped (only the first).
    static QString textForModels(const QStringList& models);

    NSPanel* cameraWindow() const;
    CameraTextView* textView() const { return m_textView; }
    CameraScrollView* scrollView() const { return m_scrollView; }
    /// The find bar's search field; nullptr until the find bar first shows.
    QLineEdit* findField() const;
    /// Every model line, before filtering.
    const QStringList& allModels() const { return m_models; }

    // Outlets the interface file fills.
    void setCameraWindow(NSPanel* window);
    void setTextView(CameraTextView* view) { m_textView = view; }
    void setScrollView(CameraScrollView* view) { m_scrollView = view; }

private:
    void applyFilter(const QString& text);

    QPointer<NSPanel> m_cameraWindow;
    QPointer<CameraTextView> m_textView;
    QPointer<CameraScrollView> m_scrollView;
    QStringList m_models;
};
