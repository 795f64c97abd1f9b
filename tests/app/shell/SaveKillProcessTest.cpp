// Work survives the program being killed while it saves. A child process saves, in a loop, an
// edit document, a window configuration, the preferences, a rating batch of a folder's photos
// and a batch of library records; the parent stops it at a random moment, notes which save it
// was in, and kills it. Each file must then be whole and be the version saved last or the one
// being saved, never a mix, and both databases must pass their integrity check.
#include "app/shell/document/Document.h"
#include "LumoraExtension/foundation/SimpleAlert.h"
#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/SQLDatabase.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditModel.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSUndoManager.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"
#include "platform/photos/PHAsset.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <array>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

enum Save : int { None = 0, EditDocumentSave, ConfigurationSave, PreferencesSave, RatingBatchSave, LibraryBatchSave, kSaves };
const char* const kSaveNames[kSaves] = {"between saves", "edit document", "window configuration", "preferences",
                                        "rating batch", "library records"};
constexpr int kBatch = 300;
constexpr const char* kReady = "SAVING";
const QDateTime kEpoch = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

/// Shared by the child and the parent through a mapped file: which save runs now, and for each
/// kind the generation last saved whole and the one being saved.
struct SaveState {
    volatile qint64 running;
    volatile qint64 saved[kSaves];
    volatile qint64 saving[kSaves];
};

SaveState* mapState(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::ftruncate(fd, 4096) != 0)
        return nullptr;
    void* mapped = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return mapped == MAP_FAILED ? nullptr : static_cast<SaveState*>(mapped);
}

// What generation g of each file holds, so that a mix of two generations shows.
QByteArray adjustmentsOf(const QString& photo, qint64 g)
{
    EditModel model(QUrl::fromLocalFile(photo));
    model.rotate(90 * (1 + g % 3));
    return model.adjustmentData();
}
QString configurationTextOf(qint64 g)
{
    // Long enough that the write takes a while.
    return QStringLiteral("generation %1 ").arg(g).repeated(4000);
}
QByteArray preferencesPayloadOf(qint64 g)
{
    return QByteArray::number(g).append(' ').repeated(30000);
}
qint64 ratingOf(qint64 g) { return 1 + g % 5; }
QString recordNameOf(qint64 g) { return QStringLiteral("generation-%1.heic").arg(g); }

QString photoIn(const QString& home) { return QDir(home).filePath(QStringLiteral("photos/photo.jpg")); }
QString configurationIn(const QString& home) { return QDir(home).filePath(QStringLiteral("window.lmconfiguration")); }
QString statePathIn(const QString& home) { return QDir(home).filePath(QStringLiteral("save-state")); }

class QuietAlerts : public SimpleAlertService {
public:
    // Whatever is said is printed, for the parent: a whole file never needs an alert.
    long simpleAlertWithMessageText(const QString& text) override
    {
        std::printf("ALERT %s\n", qPrintable(text));
        std::fflush(stdout);
        return NSAlertFirstButtonReturn;
    }
    long simpleAlertWithMessageText(const QString& text, const QString&, const QString&) override
    {
        return simpleAlertWithMessageText(text);
    }
};

// Run by the parent in a process of its own; never part of a normal run.
TEST(SaveKillChild, DISABLED_SavesInALoop)
{
    const QString home = qEnvironmentVariable("LUMORA_HOME");
    SaveState* state = mapState(statePathIn(home));
    ASSERT_TRUE(state);
    setSimpleAlertService(std::make_shared<QuietAlerts>());
    LibraryServices::setShared(std::make_shared<FileLibraryServices>());
    ensureDocumentRegistered();
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setInteger(2, kSidecarLocationDefaultsKey); // beside the photo

    const QString photo = photoIn(home);
    auto manager = AssetMetadataManager::sharedAssetMetadataManager();
    ASSERT_TRUE(manager && manager->phMetadataDBManager() && manager->fbMetadataManager());
    AssetList files;
    QList<std::shared_ptr<PHAsset>> libraryPhotos;
    for (int i = 0; i < kBatch; ++i) {
        files.append(PHURLAsset::assetWithURL(
            QUrl::fromLocalFile(QDir(home).filePath(QStringLiteral("photos/rated-%1.jpg").arg(i)))));
        PHAssetRecord record;
        record.uuid = QStringLiteral("5A7E%1-0000-4000-8000-000000000000").arg(i, 4, 10, QLatin1Char('0'));
        libraryPhotos.append(std::make_shared<PHAsset>(record));
    }
    const auto photos = manager->phMetadataDBManager();

    const auto begin = [&](Save save, qint64 g) {
        state->saving[save] = g;
        state->running = save;
    };
    const auto end = [&](Save save, qint64 g) {
        state->running = None;
        state->saved[save] = g;
    };
    NSUndoManager undo;
    bool announced = false;
    for (qint64 g = state->saved[EditDocumentSave] + 1;; ++g) {
        {
            auto document = std::make_shared<EditDocument>();
            document->openWithAsset(PHURLAsset::assetWithURL(QUrl::fromLocalFile(photo)));
            document->setAdjustmentData(adjustmentsOf(photo, g));
            document->setAdjustmentDataModDate(kEpoch.addSecs(g));
            begin(EditDocumentSave, g);
            ASSERT_TRUE(document->saveWithError(nullptr));
            end(EditDocumentSave, g);
        }
        {
            // As the window's controller saves its configuration.
            auto configuration = std::make_shared<Document>();
            configuration->setTabWidthConstraint(g);
            configuration->setLastBrowserItemSelected(configurationTextOf(g));
            begin(ConfigurationSave, g);
            NSError error;
            const QByteArray data = Utilities::archivedDataWithRootObject(configuration, false, &error);
            ASSERT_TRUE(writeDataAtomically(data, configurationIn(home), &error));
            end(ConfigurationSave, g);
        }
        {
            begin(PreferencesSave, g);
            defaults.setInteger(g, QStringLiteral("SaveKillGeneration"));
            defaults.setObject(preferencesPayloadOf(g), QStringLiteral("SaveKillPayload"));
            ASSERT_TRUE(defaults.synchronize());
            end(PreferencesSave, g);
        }
        {
            begin(RatingBatchSave, g);
            manager->changeRatingWithTag(ratingOf(g), files, &undo, nullptr);
            end(RatingBatchSave, g);
        }
        {
            begin(LibraryBatchSave, g);
            QList<MetadataCacheEntryPtr> entries;
            for (const auto& asset : libraryPhotos) {
                const auto entry = std::dynamic_pointer_cast<PHMetadataCacheEntry>(photos->metadataForAsset(asset, true));
                ASSERT_TRUE(entry);
                entry->originalFileName = recordNameOf(g);
                entries.append(entry);
            }
            ASSERT_TRUE(photos->updateMetadataCacheEntries(entries));
            end(LibraryBatchSave, g);
        }
        dispatch_main_queue_drain();
        undo.removeAllActions();
        if (!announced) {
            announced = true;
            std::printf("%s\n", kReady);
            std::fflush(stdout);
        }
    }
}

class SaveKillProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ensureDocumentRegistered();
        QDir().mkpath(QDir(home()).filePath(QStringLiteral("photos")));
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(QColor(90, 140, 200));
        ASSERT_TRUE(image.save(photoIn(home()), "JPEG", 90));
        for (int i = 0; i < kBatch; ++i) {
            QFile file(QDir(home()).filePath(QStringLiteral("photos/rated-%1.jpg").arg(i)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        m_state = mapState(statePathIn(home()));
        ASSERT_TRUE(m_state);
    }
    void TearDown() override
    {
        if (m_state)
            ::munmap(m_state, 4096);
    }
    QString home() const { return m_home.path(); }

    /// Starts the child, lets it save for a random while, stops it where it is and kills it;
    /// which save it was in.
    Save killOnce(QRandomGenerator& random)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LUMORA_HOME"), home());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LUMORA_KEEP_HOME"), QStringLiteral("1"));
        env.remove(QStringLiteral("GTEST_FILTER"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=SaveKillChild.*")});
        if (!child.waitForStarted(10000)) {
            ADD_FAILURE() << "the child did not start";
            return None;
        }
        // Once it has been round every save, anywhere within its next rounds.
        QByteArray output;
        while (!output.contains(kReady)) {
            if (!child.waitForReadyRead(30000)) {
                ADD_FAILURE() << "the child never saved a round: " << output.constData();
                child.kill();
                child.waitForFinished();
                return None;
            }
            output += child.readAll();
        }
        QThread::usleep(random.bounded(150000));
        const pid_t pid = pid_t(child.processId());
        ::kill(pid, SIGSTOP);
        waitUntilStopped(pid);
        const Save running = Save(m_state->running);
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(10000);
        output += child.readAll();
        EXPECT_FALSE(output.contains("ALERT")) << output.constData();
        EXPECT_FALSE(output.contains("FAILED")) << output.constData();
        return running;
    }

    static void waitUntilStopped(pid_t pid)
    {
        // The signal is only sent when kill() returns; the state in /proc says it arrived.
        const QString stat = QStringLiteral("/proc/%1/stat").arg(pid);
        for (int i = 0; i < 2000; ++i) {
            QFile file(stat);
            if (!file.open(QIODevice::ReadOnly))
                return;
            const QByteArray line = file.readAll();
            const qsizetype close = line.lastIndexOf(')');
            if (close < 0 || line.mid(close + 2, 1) == "T")
                return;
            QThread::usleep(200);
        }
    }

    /// The next child starts from what the files hold now, whichever of the two that was.
    void takeAsSaved(Save save, qint64 g)
    {
        m_state->saved[save] = g;
        m_state->saving[save] = g;
    }

    /// Whether `g` is the version last saved or the one being saved, for that save.
    ::testing::AssertionResult oldOrNew(Save save, qint64 g) const
    {
        const qint64 saved = m_state->saved[save], saving = m_state->saving[save];
        if (g == saved || g == saving)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << kSaveNames[save] << " holds generation " << g << ", neither the saved "
                                             << saved << " nor the one being saved " << saving;
    }

    void checkEditDocument()
    {
        const QString path = EditDocument::sidecarPathBesideImage(photoIn(home()));
        NSError error;
        const QVariant plist = propertyListFromFile(path, &error);
        ASSERT_EQ(plist.typeId(), QMetaType::QVariantMap) << qPrintable(error.localizedDescription());
        const QVariantMap sidecar = plist.toMap();
        const qint64 g = kEpoch.secsTo(sidecar.value(QStringLiteral("currentAdjustmentData mod date")).toDateTime());
        ASSERT_TRUE(oldOrNew(EditDocumentSave, g));
        EXPECT_EQ(sidecar.value(QStringLiteral("currentAdjustmentData")).toByteArray(), adjustmentsOf(photoIn(home()), g));
        takeAsSaved(EditDocumentSave, g);
    }

    void checkConfiguration()
    {
        QFile file(configurationIn(home()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        NSError error;
        const auto configuration = NSKeyedUnarchiver::unarchivedObjectOfClass<Document>(file.readAll(), &error);
        ASSERT_TRUE(configuration) << qPrintable(error.localizedDescription());
        const qint64 g = configuration->tabWidthConstraint();
        ASSERT_TRUE(oldOrNew(ConfigurationSave, g));
        EXPECT_EQ(configuration->lastBrowserItemSelected(), configurationTextOf(g));
        takeAsSaved(ConfigurationSave, g);
    }

    void checkPreferences()
    {
        const QString path = QDir(home()).filePath(QStringLiteral("Preferences/%1.plist")
                                                       .arg(NSBundle::mainBundle().bundleIdentifier()));
        NSError error;
        const QVariant plist = propertyListFromFile(path, &error);
        ASSERT_EQ(plist.typeId(), QMetaType::QVariantMap) << qPrintable(path) << ": " << qPrintable(error.localizedDescription());
        const QVariantMap preferences = plist.toMap();
        const qint64 g = preferences.value(QStringLiteral("SaveKillGeneration")).toLongLong();
        ASSERT_TRUE(oldOrNew(PreferencesSave, g));
        EXPECT_EQ(preferences.value(QStringLiteral("SaveKillPayload")).toByteArray(), preferencesPayloadOf(g));
        takeAsSaved(PreferencesSave, g);
    }

    /// The one answer of a query that should give one row; the rows joined otherwise.
    static QString answer(SQLDatabase& db, const QString& query)
    {
        QStringList rows;
        if (auto rs = db.executeQuery(query))
            while (rs->next())
                rows << rs->stringForColumnIndex(0);
        return rows.join(QLatin1Char('|'));
    }

    void checkDatabases()
    {
        const QString files = QDir(home()).filePath(QStringLiteral("Documents/metadata.db"));
        const QString library = QDir(home()).filePath(QStringLiteral("Application Support/phmetadata.db"));
        for (const QString& path : {files, library}) {
            SQLDatabase db(path);
            ASSERT_TRUE(db.open()) << qPrintable(path);
            EXPECT_EQ(answer(db, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok")) << qPrintable(path);
            if (path == files) {
                // One batch: every photo has its rating, or every one the one before.
                const QString rated = QStringLiteral(" from assets where fileName like '%rated-%'");
                const QString ratings = answer(db, QStringLiteral("select distinct rating") + rated);
                ASSERT_FALSE(ratings.contains(QLatin1Char('|'))) << "ratings " << qPrintable(ratings);
                const qint64 saved = m_state->saved[RatingBatchSave], saving = m_state->saving[RatingBatchSave];
                EXPECT_TRUE(ratings.toLongLong() == ratingOf(saved) || ratings.toLongLong() == ratingOf(saving))
                    << "rating " << qPrintable(ratings) << ", neither generation " << saved << "'s nor " << saving << "'s";
                takeAsSaved(RatingBatchSave, ratings.toLongLong() == ratingOf(saving) ? saving : saved);
                EXPECT_EQ(answer(db, QStringLiteral("select count(*)") + rated), QString::number(kBatch));
            } else {
                const QString names = answer(db, QStringLiteral("select distinct originalFileName from assets"));
                ASSERT_FALSE(names.contains(QLatin1Char('|'))) << "records " << qPrintable(names);
                const qint64 g = names.section(QLatin1Char('-'), 1).section(QLatin1Char('.'), 0, 0).toLongLong();
                EXPECT_TRUE(oldOrNew(LibraryBatchSave, g));
                EXPECT_EQ(names, recordNameOf(g));
                EXPECT_EQ(answer(db, QStringLiteral("select count(*) from assets")), QString::number(kBatch));
                takeAsSaved(LibraryBatchSave, g);
            }
            db.close();
        }
    }

    QStringList setAside() const
    {
        QStringList found;
        for (const QString& folder : {QStringLiteral("photos"), QStringLiteral("Preferences"), QStringLiteral("Documents"),
                                      QStringLiteral("Application Support"), QString()})
            for (const QString& name : QDir(QDir(home()).filePath(folder)).entryList({QStringLiteral("*.corrupt-*")}))
                found << name;
        return found;
    }

    SaveState* m_state = nullptr;

private:
    QTemporaryDir m_home;
};

TEST_F(SaveKillProcess, EveryFileIsTheOldOrTheNewVersionWholeAfterAKillInsideItsSave)
{
    // A short run in every test pass; LUMORA_SAVE_KILLS=1000 for the long one.
    const int kills = std::max(1, qEnvironmentVariableIntValue("LUMORA_SAVE_KILLS") ?: 24);
    QRandomGenerator random(quint32(QDateTime::currentMSecsSinceEpoch()));
    std::array<int, kSaves> landed{};
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE(QStringLiteral("kill %1").arg(round + 1).toStdString());
        const Save killedIn = killOnce(random);
        ++landed[killedIn];
        SCOPED_TRACE(kSaveNames[killedIn]);
        checkEditDocument();
        checkConfiguration();
        checkPreferences();
        checkDatabases();
        ASSERT_EQ(setAside(), QStringList()) << "a file was found damaged and moved aside";
        if (::testing::Test::HasFatalFailure())
            return;
    }
    QString counts;
    for (int save = 0; save < kSaves; ++save)
        counts += QStringLiteral("%1: %2  ").arg(QString::fromLatin1(kSaveNames[save])).arg(landed[save]);
    std::printf("%d kills; landed %s\n", kills, qPrintable(counts));
    // The kills met the saves themselves, not only the pauses between them.
    EXPECT_GE(kills - landed[None], kills * 3 / 4) << qPrintable(counts);
}

} // namespace
