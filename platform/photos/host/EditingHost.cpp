/*
 * Runs one photo edit inside a plug-in's view. begin() loads and checks the plug-in, looks up the
 * asset, creates the controller and requests the input; startWithInput() then fills and shows the
 * window; done() or cancel() leads towards end(), which settles the outcome once and emits
 * ended(). A finish goes out through a C function table and comes back to
 * PHEditingHostSessionAccess, which commits the output to the library and returns to the main
 * queue with the result. These steps share State, whose alive pointer tells late callbacks that
 * the session is gone. runEditingHost() adds the command line and the event loop.
 */
#include "platform/photos/host/EditingHost.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHEditingExtension.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLibrary>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <optional>
#include <sys/stat.h>

namespace {

// Built on first use and then shared. The messages end with Qt::endl, which flushes them at once
// instead of leaving them in the stream's buffer.
QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Returns the plug-in's function table, or null with the reason in problem. The file checks come
// before load() because loading a library already runs its static initialisers, and the table
// checks come before anything is called through the table. The table belongs to the plug-in, so it
// may be used only while the library stays loaded.
const PHEditingExtensionInterface* loadExtension(const QString& path, QLibrary* library, QString* problem)
{
    const QFileInfo info(path);
    if (!info.isAbsolute() || !info.exists()) {
        *problem = QStringLiteral("the plug-in \"%1\" is not an existing absolute path").arg(path);
        return nullptr;
    }
    // Links are resolved first, so the mode test and the load below both work on the same resolved
    // path.
    const QString canonical = info.canonicalFilePath();
    struct stat status {};
    if (::stat(QFile::encodeName(canonical).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        *problem = QStringLiteral("the plug-in \"%1\" is not a regular file").arg(path);
        return nullptr;
    }
    // Either write bit is enough to refuse: mode 0664 fails on the group bit and 0646 on the
    // others' bit, while 0644 and 0755 pass.
    if (status.st_mode & (S_IWGRP | S_IWOTH)) {
        *problem = QStringLiteral("the plug-in \"%1\" may be changed by other users; refusing it").arg(path);
        return nullptr;
    }
    library->setFileName(canonical);
    if (!library->load()) {
        *problem = QStringLiteral("cannot load the plug-in: %1").arg(library->errorString());
        return nullptr;
    }
    auto entry = reinterpret_cast<PHEditingExtensionEntryFunction>(library->resolve(PH_EDITING_EXTENSION_ENTRY_SYMBOL));
    if (!entry) {
        *problem = QStringLiteral("the plug-in \"%1\" has no entry point %2; it is not an editing extension")
                       .arg(path, QLatin1String(PH_EDITING_EXTENSION_ENTRY_SYMBOL));
        library->unload();
        return nullptr;
    }
    const PHEditingExtensionInterface* table = entry();
    // The version must match exactly, but size may be larger than ours, so a table with extra
    // fields at its end is accepted. Version and size are read before the pointers they vouch for.
    // The pointers tested are those the session calls without looking;
    // shouldShowCancelConfirmation is not among them, so it may be null and cancel() tests it
    // first.
    if (!table || table->abiVersion != PH_EDITING_EXTENSION_ABI_VERSION || table->size < sizeof(PHEditingExtensionInterface) ||
        !table->createController || !table->destroyController || !table->view || !table->canHandleAdjustmentData ||
        !table->startContentEditing || !table->finishContentEditing || !table->cancelContentEditing) {
        *problem = QStringLiteral("the plug-in \"%1\" speaks another interface version").arg(path);
        return nullptr;
    }
    return table;
}

// Behind the extension's view, as Photos shows the photo while an extension gets ready: an
// extension stays transparent until it has its own image.
class PlaceholderBackdrop : public QWidget {
public:
    void setImage(const QImage& image)
    {
        m_image = image;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_image.isNull())
            return;
        // Fits the photo into the widget and centres it: a 1024x768 image in a 1100x700 widget
        // becomes 933x700 and starts at x = 83, y = 0. This is worked out on each paint, so a
        // resized window needs no further handling.
        const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

// Lends adjustment data to the C interface. The three arrays hold the bytes and c only points into
// them, so keep this object alive across the call that receives &c. The data has its own length
// because it may contain zero bytes; the two strings rely on their terminator. The constructor
// dereferences its argument, so it must not be null.
struct AdjustmentView {
    QByteArray identifier, version, data;
    PHEditingAdjustmentData c{};
    explicit AdjustmentView(const PHAdjustmentDataPtr& adjustments)
        : identifier(adjustments->formatIdentifier().toUtf8()), version(adjustments->formatVersion().toUtf8()),
          data(adjustments->data())
    {
        c = {identifier.constData(), version.constData(), data.constData(), size_t(data.size())};
    }
};

} // namespace

// What one run holds. Members are destroyed from the bottom up: alive goes first, which silences
// late callbacks, and the window goes before the scratch folder and the library. The controller is
// a bare pointer that the session's destructor has to give back to the table.
struct PHEditingHostSession::State {
    QLibrary library;
    const PHEditingExtensionInterface* table = nullptr;
    void* controller = nullptr;
    PHAssetPtr asset;
    PHContentEditingInputPtr input;
    PHContentEditingOutputPtr output;
    QTemporaryDir scratch;
    std::unique_ptr<QWidget> window;
    QDialogButtonBox* buttons = nullptr;
    PlaceholderBackdrop* backdrop = nullptr;
    // The view belongs to the extension, which may delete it; the QPointer then turns null, and
    // extensionView() returns null instead of a dangling pointer.
    QPointer<QWidget> view;
    // True from done() until the extension answers. Meanwhile it blocks another Done or a Cancel,
    // and it lets finished() recognise an answer that nobody is waiting for.
    bool finishing = false;
    // The session may go while the library still commits; late answers must not reach it.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// The extension's finish callback: plain C, so it reaches the session through this.
struct PHEditingHostSessionAccess {
    // Turns the extension's answer into a library change. The adjustment data is put into the
    // output that done() made, a change request attaches that output to the asset, and end()
    // follows once the library has answered. A refusal, or an answer without format identifier or
    // version, goes to fail() before the library is touched.
    static void finished(void* context, int success, const PHEditingAdjustmentData* adjustments, const char* message)
    {
        auto* session = static_cast<PHEditingHostSession*>(context);
        auto& d = *session->d;
        // Photos takes one answer per finish; a second one changes nothing.
        if (!d.finishing) {
            err() << "lumora-editing-host: the extension answered a finish twice; ignoring the second answer" << Qt::endl;
            return;
        }
        d.finishing = false;
        if (!success || !adjustments || !adjustments->formatIdentifier || !adjustments->formatVersion) {
            session->fail(QStringLiteral("the extension could not finish: %1")
                              .arg(QString::fromUtf8(message ? message : "no adjustment data")));
            return;
        }
        // This constructor makes a deep copy, so the output keeps no pointer into the extension's
        // memory. A null data pointer gives empty data whatever the length says, and the edit
        // still goes ahead.
        const QByteArray data = adjustments->data
            ? QByteArray(static_cast<const char*>(adjustments->data), qsizetype(adjustments->length))
            : QByteArray();
        d.output->setAdjustmentData(std::make_shared<PHAdjustmentData>(
            QString::fromUtf8(adjustments->formatIdentifier), QString::fromUtf8(adjustments->formatVersion), data));
        // The change block gets its own shared pointers, so the output and the asset stay alive
        // even if the session is destroyed before the library is done. The session is captured as
        // a bare pointer and may be used only after the alive test.
        auto output = d.output;
        auto asset = d.asset;
        const std::weak_ptr<bool> alive = d.alive;
        PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
            [output, asset] { PHAssetChangeRequest::changeRequestForAsset(asset)->setContentEditingOutput(output); },
            [session, alive](bool ok, const NSError& error) {
                // The library may answer on another thread. Going to the main queue puts the alive
                // test and the use of session on the thread that also destroys the session, so the
                // session cannot go between the two.
                dispatch_async(dispatch_get_main_queue(), [session, alive, ok, error] {
                    if (alive.expired())
                        return;
                    if (!ok)
                        session->fail(QStringLiteral("the edit could not be saved: %1").arg(error.localizedDescription()));
                    else
                        session->end(PHEditingHostSession::Outcome::Saved);
                });
            });
    }
};

PHEditingHostSession::PHEditingHostSession(QObject* parent) : QObject(parent), d(std::make_unique<State>())
{
    // The default question, replaceable through setCancelConfirmation(). Cancel is the preselected
    // button, so pressing Return keeps the edit; only Discard gives true.
    m_confirmCancel = [this] {
        return QMessageBox::question(d->window.get(), QStringLiteral("Cancel"),
                                     QStringLiteral("Discard the changes to this photo?"),
                                     QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Discard;
    };
}

// The controller is destroyed here in the body, while State and its window still exist. Both
// pointers are tested because begin() can fail after loading the plug-in but before making a
// controller.
PHEditingHostSession::~PHEditingHostSession()
{
    *d->alive = false;
    if (d->table && d->controller) {
        // The view belongs to the extension's controller; take it out of the window before it goes.
        if (auto* view = static_cast<QWidget*>(d->table->view(d->controller)))
            view->setParent(nullptr);
        d->table->destroyController(d->controller);
    }
    // The library stays loaded: Qt may still hold its classes' objects until the process ends.
}

QWidget* PHEditingHostSession::window() const
{
    return d->window.get();
}

// Null until begin() has built the button box, so callers should have seen begin() return true.
QPushButton* PHEditingHostSession::doneButton() const
{
    return d->buttons ? d->buttons->button(QDialogButtonBox::Ok) : nullptr;
}

QPushButton* PHEditingHostSession::cancelButton() const
{
    return d->buttons ? d->buttons->button(QDialogButtonBox::Cancel) : nullptr;
}

std::shared_ptr<PHContentEditingInput> PHEditingHostSession::input() const
{
    return d->input;
}

QWidget* PHEditingHostSession::extensionView() const
{
    return d->view;
}

QImage PHEditingHostSession::backdropPixels() const
{
    if (!d->backdrop)
        return {};
    // A new QImage has uninitialised pixels, so it gets the window colour first; the backdrop's
    // own painting covers just the fitted photo, not the strips beside it.
    QImage pixels(d->backdrop->size(), QImage::Format_RGB32);
    pixels.fill(d->window->palette().color(QPalette::Window));
    // The backdrop alone, without the extension's view over it.
    d->backdrop->render(&pixels, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return pixels;
}

// For failures after begin() has returned true. begin() sets the outcome itself and emits nothing,
// because its caller learns of the failure from the return value.
void PHEditingHostSession::fail(const QString& problem)
{
    m_problem = problem;
    err() << "lumora-editing-host: " << problem << Qt::endl;
    end(Outcome::Failed);
}

// The first outcome wins: a later call finds m_outcome no longer Running and returns, so ended()
// is emitted at most once. The outcome is stored before the signal because exitStatus() and the
// listeners read it.
void PHEditingHostSession::end(Outcome outcome)
{
    if (m_outcome != Outcome::Running)
        return;
    m_outcome = outcome;
    emit ended(exitStatus());
}

bool PHEditingHostSession::begin(const QString& extensionPath, const QString& assetLocalIdentifier)
{
    QString problem;
    d->table = loadExtension(extensionPath, &d->library, &problem);
    if (!d->table) {
        m_problem = problem;
        m_outcome = Outcome::Failed;
        return false;
    }
    d->asset = PHAsset::fetchAssetsWithLocalIdentifiers({assetLocalIdentifier}, nullptr)->firstObject();
    if (!d->asset) {
        m_problem = QStringLiteral("no asset %1 in the library").arg(assetLocalIdentifier);
        m_outcome = Outcome::Failed;
        return false;
    }
    d->controller = d->table->createController();
    if (!d->controller) {
        m_problem = QStringLiteral("the extension made no controller");
        m_outcome = Outcome::Failed;
        return false;
    }

    d->window = std::make_unique<QWidget>();
    d->window->setWindowTitle(QStringLiteral("Edit"));
    auto* layout = new QVBoxLayout(d->window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    d->buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    d->buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Done"));
    connect(d->buttons, &QDialogButtonBox::accepted, this, &PHEditingHostSession::done);
    connect(d->buttons, &QDialogButtonBox::rejected, this, &PHEditingHostSession::cancel);

    PHContentEditingInputRequestOptions options;
    const PHEditingExtensionInterface* table = d->table;
    void* controller = d->controller;
    options.canHandleAdjustmentData = [table, controller](const PHAdjustmentDataPtr& adjustments) {
        // The extension is only ever called on the main thread.
        int answer = 0;
        // The caller waits here until the main queue has run the block, which is what allows the
        // block to use answer and adjustments by reference.
        dispatch_sync(dispatch_get_main_queue(), [&] {
            const AdjustmentView view(adjustments);
            answer = table->canHandleAdjustmentData(controller, &view.c);
        });
        return answer != 0;
    };
    options.networkAccessAllowed = true;
    const std::weak_ptr<bool> alive = d->alive;
    d->asset->requestContentEditingInputWithOptions(&options, [this, alive](const PHContentEditingInputPtr& input,
                                                                            const QVariantMap& info) {
        if (alive.expired())
            return;
        if (!input) {
            fail(QStringLiteral("no content-editing input: %1")
                     .arg(info.value(PHContentEditingInputErrorKey).value<NSError>().localizedDescription()));
            return;
        }
        // Stored before editing starts, because startWithInput() reads it from State, and done()
        // takes a missing input to mean that there is nothing to finish yet.
        d->input = input;
        startWithInput();
    });
    return true;
}

// Prepares the placeholder, packs the input into C structs, fills the window and starts the
// extension. The structs and strings handed over are locals or temporaries of this function, so
// they are valid only until startContentEditing() returns.
void PHEditingHostSession::startWithInput()
{
    const PHContentEditingInputPtr& input = d->input;
    // The placeholder is the image as it looks now, upright and screen-sized.
    QImageReader reader(input->fullSizeImageURL().toLocalFile());
    // Applies the orientation stored in the file, so the placeholder needs no turning. The
    // orientation is still passed on in c, whose path names the file as it was stored.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    // boundedTo() keeps small images from being enlarged: 4000x3000 gets a 1024x1024 box and
    // becomes 1024x768, while 800x600 gets a box of its own size and stays as it is. An unreadable
    // file leaves a null image, which the backdrop does not draw.
    if (!image.isNull())
        image = image.scaled(QSize(1024, 1024).boundedTo(image.size()), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QString placeholder = QDir(d->scratch.path()).filePath(QStringLiteral("placeholder.jpg"));
    image.save(placeholder, "JPEG", 90);

    const QByteArray type = input->uniformTypeIdentifier().toUtf8();
    const QByteArray path = QFile::encodeName(input->fullSizeImageURL().toLocalFile());
    // Lives to the end of the function, since c below points into it. It stays empty for a photo
    // without earlier adjustment data, and c then carries null.
    std::optional<AdjustmentView> adjustments;
    if (input->adjustmentData())
        adjustments.emplace(input->adjustmentData());
    const PHEditingInput c{int(input->mediaType()), type.constData(), path.constData(), input->fullSizeImageOrientation(),
                           adjustments ? &adjustments->c : nullptr};
    auto* layout = static_cast<QVBoxLayout*>(d->window->layout());
    d->backdrop = new PlaceholderBackdrop;
    d->backdrop->setImage(image);
    // The view fills the backdrop through this layout, so the photo shows wherever the view is
    // transparent.
    auto* inBackdrop = new QVBoxLayout(d->backdrop);
    inBackdrop->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(d->backdrop, 1);
    if (auto* view = static_cast<QWidget*>(d->table->view(d->controller))) {
        d->view = view;
        inBackdrop->addWidget(view);
    }
    layout->addWidget(d->buttons);
    // As Photos does: the extension's view is on screen before it gets the input, so what it
    // shows while it loads (its loading view) is not hidden again by its appearance set-up.
    d->window->resize(1100, 760);
    d->window->show();
    d->table->startContentEditing(d->controller, &c, QFile::encodeName(placeholder).constData());
    emit editingStarted();
}

// Does nothing unless the run is open, no finish is under way and the input has arrived. finishing
// and output are set before the extension is called, because it may answer from inside that call
// and finished() needs both.
void PHEditingHostSession::done()
{
    if (m_outcome != Outcome::Running || d->finishing || !d->input)
        return;
    d->buttons->setEnabled(false);
    d->finishing = true;
    d->output = std::make_shared<PHContentEditingOutput>(d->input);
    const QByteArray rendered = QFile::encodeName(d->output->renderedContentURL().toLocalFile());
    d->table->finishContentEditing(d->controller, rendered.constData(), &PHEditingHostSessionAccess::finished, this);
}

void PHEditingHostSession::cancel()
{
    if (m_outcome != Outcome::Running || d->finishing || !d->controller)
        return;
    // As Photos does: the user confirms throwing edits away, when the extension says there are any.
    if (d->table->shouldShowCancelConfirmation && d->table->shouldShowCancelConfirmation(d->controller)) {
        ++m_confirmationsAsked;
        // An empty function discards without asking, though the question has been counted. When
        // the user declines, the extension has not been told anything and editing goes on.
        if (m_confirmCancel && !m_confirmCancel())
            return;
    }
    d->table->cancelContentEditing(d->controller);
    end(Outcome::Cancelled);
}

// The session lives on this stack frame, so it and its widgets are destroyed after exec() returns
// and before main() destroys the QApplication they depend on.
int runEditingHost(const QStringList& arguments)
{
    QString pluginPath, press, screenshot, assetID;
    // An option without its value, an unknown option or a second asset ID ends in the last branch,
    // which clears both required values and moves i to the end, so the check below prints the
    // usage text. In the other branches ++i consumes the value: for "--press done" i steps onto
    // "done" and the loop continues behind it.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (a == QLatin1String("--library") && hasValue)
            PHPhotoLibrary::setLibraryPath(arguments[++i]);
        else if (a == QLatin1String("--extension") && hasValue)
            pluginPath = arguments[++i];
        else if (a == QLatin1String("--press") && hasValue)
            press = arguments[++i];
        else if (a == QLatin1String("--screenshot") && hasValue)
            screenshot = arguments[++i];
        else if (!a.startsWith(QLatin1String("--")) && assetID.isEmpty())
            assetID = a;
        else
            assetID.clear(), pluginPath.clear(), i = arguments.size();
    }
    if (pluginPath.isEmpty() || assetID.isEmpty() ||
        !(press.isEmpty() || press == QLatin1String("done") || press == QLatin1String("cancel"))) {
        err() << "usage: lumora-editing-host [--library PATH] --extension LIBRARY [--press done|cancel] "
                 "[--screenshot FILE] ASSET-ID"
              << Qt::endl;
        return 2;
    }

    PHEditingHostSession session;
    if (!session.begin(pluginPath, assetID)) {
        err() << "lumora-editing-host: " << session.problem() << Qt::endl;
        return 1;
    }
    // Turns the outcome into the process's exit status. A failure prints nothing here because
    // fail() has already logged it.
    QObject::connect(&session, &PHEditingHostSession::ended, &session, [&session](int status) {
        if (session.outcome() == PHEditingHostSession::Outcome::Saved)
            QTextStream(stdout) << "saved" << Qt::endl;
        else if (session.outcome() == PHEditingHostSession::Outcome::Cancelled)
            QTextStream(stdout) << "cancelled" << Qt::endl;
        QApplication::exit(status);
    });
    if (!screenshot.isEmpty() || !press.isEmpty())
        QObject::connect(&session, &PHEditingHostSession::editingStarted, &session, [&session, screenshot, press] {
            // editingStarted() is emitted as soon as startContentEditing() returns, so the 300 ms
            // let the event loop run before the picture is taken and the button pressed. With the
            // session as context, the timer's call is dropped if the session goes first.
            QTimer::singleShot(300, &session, [&session, screenshot, press] {
                if (!screenshot.isEmpty() && session.window())
                    session.window()->grab().save(screenshot);
                if (press == QLatin1String("done"))
                    session.doneButton()->click();
                else if (press == QLatin1String("cancel"))
                    session.cancelButton()->click();
            });
        });
    return QApplication::exec();
}
