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
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <sys/stat.h>

namespace {

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

int fail(const QString& message)
{
    err() << "lumora-editing-host: " << message << Qt::endl;
    return 1;
}

// Only a plug-in named by its full path, a regular file that nobody else may rewrite, with the
// entry point and the interface version we speak, is run.
const PHEditingExtensionInterface* loadExtension(const QString& path, QLibrary* library, QString* problem)
{
    const QFileInfo info(path);
    if (!info.isAbsolute() || !info.exists()) {
        *problem = QStringLiteral("the plug-in \"%1\" is not an existing absolute path").arg(path);
        return nullptr;
    }
    const QString canonical = info.canonicalFilePath();
    struct stat status {};
    if (::stat(QFile::encodeName(canonical).constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        *problem = QStringLiteral("the plug-in \"%1\" is not a regular file").arg(path);
        return nullptr;
    }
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
    if (!table || table->abiVersion != PH_EDITING_EXTENSION_ABI_VERSION || table->size < sizeof(PHEditingExtensionInterface) ||
        !table->createController || !table->destroyController || !table->view || !table->canHandleAdjustmentData ||
        !table->startContentEditing || !table->finishContentEditing || !table->cancelContentEditing) {
        *problem = QStringLiteral("the plug-in \"%1\" speaks another interface version").arg(path);
        return nullptr;
    }
    return table;
}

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

struct Session {
    const PHEditingExtensionInterface* table = nullptr;
    void* controller = nullptr;
    PHAssetPtr asset;
    PHContentEditingInputPtr input;
    PHContentEditingOutputPtr output;
    int status = 1;
};

void finished(void* context, int success, const PHEditingAdjustmentData* adjustments, const char* message)
{
    auto* session = static_cast<Session*>(context);
    if (!success || !adjustments || !adjustments->formatIdentifier || !adjustments->formatVersion) {
        fail(QStringLiteral("the extension could not finish: %1").arg(QString::fromUtf8(message ? message : "no adjustment data")));
        QApplication::exit(1);
        return;
    }
    const QByteArray data = adjustments->data
        ? QByteArray(static_cast<const char*>(adjustments->data), qsizetype(adjustments->length))
        : QByteArray();
    session->output->setAdjustmentData(std::make_shared<PHAdjustmentData>(
        QString::fromUtf8(adjustments->formatIdentifier), QString::fromUtf8(adjustments->formatVersion), data));
    auto output = session->output;
    auto asset = session->asset;
    PHPhotoLibrary::sharedPhotoLibrary()->performChanges(
        [output, asset] { PHAssetChangeRequest::changeRequestForAsset(asset)->setContentEditingOutput(output); },
        [](bool ok, const NSError& error) {
            dispatch_async(dispatch_get_main_queue(), [ok, error] {
                if (!ok) {
                    fail(QStringLiteral("the edit could not be saved: %1").arg(error.localizedDescription()));
                    QApplication::exit(1);
                    return;
                }
                QTextStream(stdout) << "saved" << Qt::endl;
                QApplication::exit(0);
            });
        });
}

} // namespace

int runEditingHost(const QStringList& arguments)
{
    QString pluginPath, press, screenshot, assetID;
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

    QLibrary library;
    QString problem;
    Session session;
    session.table = loadExtension(pluginPath, &library, &problem);
    if (!session.table)
        return fail(problem);
    session.asset = PHAsset::fetchAssetsWithLocalIdentifiers({assetID}, nullptr)->firstObject();
    if (!session.asset)
        return fail(QStringLiteral("no asset %1 in the library").arg(assetID));
    session.controller = session.table->createController();
    if (!session.controller)
        return fail(QStringLiteral("the extension made no controller"));

    QTemporaryDir scratch;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Edit"));
    auto* layout = new QVBoxLayout(&window);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Done"));

    QObject::connect(buttons, &QDialogButtonBox::accepted, &window, [&] {
        buttons->setEnabled(false);
        session.output = std::make_shared<PHContentEditingOutput>(session.input);
        const QByteArray rendered = QFile::encodeName(session.output->renderedContentURL().toLocalFile());
        session.table->finishContentEditing(session.controller, rendered.constData(), &finished, &session);
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &window, [&] {
        session.table->cancelContentEditing(session.controller);
        QTextStream(stdout) << "cancelled" << Qt::endl;
        QApplication::exit(0);
    });

    PHContentEditingInputRequestOptions options;
    const PHEditingExtensionInterface* table = session.table;
    void* controller = session.controller;
    options.canHandleAdjustmentData = [table, controller](const PHAdjustmentDataPtr& adjustments) {
        // The extension is only ever called on the main thread.
        int answer = 0;
        dispatch_sync(dispatch_get_main_queue(), [&] {
            const AdjustmentView view(adjustments);
            answer = table->canHandleAdjustmentData(controller, &view.c);
        });
        return answer != 0;
    };
    options.networkAccessAllowed = true;
    session.asset->requestContentEditingInputWithOptions(&options, [&](const PHContentEditingInputPtr& input, const QVariantMap& info) {
        if (!input) {
            fail(QStringLiteral("no content-editing input: %1").arg(info.value(PHContentEditingInputErrorKey).value<NSError>().localizedDescription()));
            QApplication::exit(1);
            return;
        }
        session.input = input;
        // The placeholder is the image as it looks now, upright and screen-sized.
        QImageReader reader(input->fullSizeImageURL().toLocalFile());
        reader.setAutoTransform(true);
        QImage image = reader.read();
        if (!image.isNull())
            image = image.scaled(QSize(1024, 1024).boundedTo(image.size()), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QString placeholder = QDir(scratch.path()).filePath(QStringLiteral("placeholder.jpg"));
        image.save(placeholder, "JPEG", 90);

        const QByteArray type = input->uniformTypeIdentifier().toUtf8();
        const QByteArray path = QFile::encodeName(input->fullSizeImageURL().toLocalFile());
        std::optional<AdjustmentView> adjustments;
        if (input->adjustmentData())
            adjustments.emplace(input->adjustmentData());
        const PHEditingInput c{int(input->mediaType()), type.constData(), path.constData(), input->fullSizeImageOrientation(),
                               adjustments ? &adjustments->c : nullptr};
        if (auto* view = static_cast<QWidget*>(table->view(controller)))
            layout->addWidget(view, 1);
        layout->addWidget(buttons);
        table->startContentEditing(controller, &c, QFile::encodeName(placeholder).constData());
        window.resize(640, 480);
        window.show();
        if (!screenshot.isEmpty() || !press.isEmpty()) {
            QTimer::singleShot(300, &window, [&] {
                if (!screenshot.isEmpty())
                    window.grab().save(screenshot);
                if (press == QLatin1String("done"))
                    buttons->button(QDialogButtonBox::Ok)->click();
                else if (press == QLatin1String("cancel"))
                    buttons->button(QDialogButtonBox::Cancel)->click();
            });
        }
    });

    const int status = QApplication::exec();
    // The view belongs to the extension's controller; take it out of the window before it goes.
    if (auto* view = static_cast<QWidget*>(table->view(controller)))
        view->setParent(nullptr);
    table->destroyController(controller);
    return status;
}
