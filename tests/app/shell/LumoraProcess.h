#pragma once

// The built application started as a person, a desktop or a host program would start it, in a
// fresh home. Windows are found and driven from outside with xdotool, as the window system
// lists them.

#include "platform/foundation/PropertyList.h"

#include "LumoraBuildPaths.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace lumora::test {

inline const QString kLumoraExecutable = QStringLiteral(LUMORA_APPLICATION);
constexpr int kStartTimeout = 30000;

/// Runs xdotool with the arguments; its standard output.
inline QString xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(5000);
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

class LumoraRun {
public:
    explicit LumoraRun(const QString& home) : m_home(home) {}
    ~LumoraRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    void start(const QStringList& arguments, const QString& workingDirectory)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("HOME"), m_home);
        environment.insert(QStringLiteral("LUMORA_HOME"), m_home + QStringLiteral("/Lumora"));
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(workingDirectory);
        m_process.start(kLumoraExecutable, arguments);
        ASSERT_TRUE(m_process.waitForStarted(kStartTimeout));
    }
    /// Visible windows of the process whose title matches the regular expression.
    QStringList windows(const QString& titlePattern = QStringLiteral(".")) const
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                        QString::number(m_process.processId()), QStringLiteral("--name"), titlePattern})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool waitForWindow(const QString& titlePattern) const
    {
        return QTest::qWaitFor([&] { return !windows(titlePattern).isEmpty(); }, kStartTimeout);
    }
    /// The process's mapped windows titled exactly `title`, larger than the helper windows
    /// the toolkit keeps (sheets and alerts carry the application's name).
    QStringList windowsTitled(const QString& title) const
    {
        QStringList found;
        for (const QString& window : xdotool({QStringLiteral("search"), QStringLiteral("--pid"), QString::number(m_process.processId()),
                                              QStringLiteral("--name"), QStringLiteral(".")})
                                         .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (xdotool({QStringLiteral("getwindowname"), window}) == title && geometry(window).width() > 10)
                found << window;
        return found;
    }
    QString standardError()
    {
        m_error += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_error;
    }
    bool waitForStandardError(const QString& text)
    {
        return QTest::qWaitFor([&] {
            m_process.waitForReadyRead(100);
            return standardError().contains(text);
        }, kStartTimeout);
    }
    QProcess& process() { return m_process; }

    /// Where the window sits on the screen.
    static QRect geometry(const QString& window)
    {
        QRect rect;
        for (const QString& line : xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}).split(QLatin1Char('\n'))) {
            const QString value = line.section(QLatin1Char('='), 1);
            if (line.startsWith(QLatin1String("X=")))
                rect.moveLeft(value.toInt());
            else if (line.startsWith(QLatin1String("Y=")))
                rect.moveTop(value.toInt());
            else if (line.startsWith(QLatin1String("WIDTH=")))
                rect.setWidth(value.toInt());
            else if (line.startsWith(QLatin1String("HEIGHT=")))
                rect.setHeight(value.toInt());
        }
        return rect;
    }
    /// A click at a point of the screen, as the pointer makes it.
    static void click(const QPoint& at)
    {
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                 QStringLiteral("1")});
    }
    /// Keys typed into the window as a person types them: the window is given the keyboard,
    /// then the keys go through the server. With --window, xdotool picks per key event between
    /// typing and sending the event to the window, by where the focus is at that moment: a
    /// press that put up a question (which takes the focus) had its releases sent to the old
    /// window, and the server, never told the keys went up, repeated them into the question.
    static void key(const QString& window, const QString& keys)
    {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        xdotool({QStringLiteral("key"), keys});
    }

private:
    QString m_home;
    QProcess m_process;
    QString m_error;
};

/// A fresh user whose home the runs share; the kind of new window is chosen already, so no
/// welcome panel stands in front of the windows.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(kLumoraExecutable).isExecutable())
            GTEST_SKIP() << "the application is not built";
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "needs an X display and xdotool";
        ASSERT_TRUE(tmp.isValid());
        home = tmp.filePath(QStringLiteral("home"));
        work = tmp.filePath(QStringLiteral("work"));
        QDir().mkpath(home);
        QDir().mkpath(work);
        seedDefaults({{QStringLiteral("defaultNewWindow"), 0}});
    }
    QString photo(const QString& name, const QSize& size = QSize(64, 48))
    {
        const QString path = QDir(work).filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(200, 120, 40));
        EXPECT_TRUE(image.save(path, "JPEG"));
        return path;
    }
    QVariantMap defaults() const { return propertyListFromFile(defaultsPath()).toMap(); }
    QString defaultsPath() const
    {
        return home + QStringLiteral("/Lumora/Preferences/com.orvane.Lumora.plist");
    }
    void seedDefaults(const QVariantMap& values)
    {
        QVariantMap all = propertyListFromFile(defaultsPath()).toMap();
        for (auto it = values.begin(); it != values.end(); ++it)
            all.insert(it.key(), it.value());
        QDir().mkpath(QFileInfo(defaultsPath()).path());
        ASSERT_TRUE(writePropertyListToFile(all, defaultsPath(), NSPropertyListBinaryFormat_v1_0));
    }

    QTemporaryDir tmp;
    QString home;
    QString work;
};

/// What the screen shows in that rectangle.
inline QImage screenArea(const QRect& area)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage() : QImage();
}

/// Runs whose window edits a photo: the photo, the editor ready, an edit made by a click.
class EditorProcessTest : public ProcessTest {
protected:
    /// A photo with something to see, so that a shown photo is told from an empty window.
    QString gradientPhoto(const QString& name)
    {
        const QString path = QDir(work).filePath(name);
        QImage image(900, 600, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 900, 0);
        gradient.setColorAt(0, QColor(30, 60, 200));
        gradient.setColorAt(1, QColor(230, 180, 40));
        painter.fillRect(image.rect(), gradient);
        painter.end();
        EXPECT_TRUE(image.save(path, "JPEG", 92));
        return path;
    }
    /// The single-file window once it shows the photo: its middle row has several colours.
    static QString photoShowing(LumoraRun& run, const QString& titlePattern)
    {
        QString window;
        // Looked up each time: the window system's window may be made anew while it loads.
        const bool shown = QTest::qWaitFor([&] {
            window = run.windows(titlePattern).value(0);
            const QRect frame = LumoraRun::geometry(window);
            if (window.isEmpty() || frame.width() <= 0)
                return false;
            const QImage row = screenArea(QRect(frame.x(), frame.y() + frame.height() / 2, frame.width() * 2 / 3, 4));
            QSet<QRgb> colours;
            for (int x = 0; x < row.width(); x += 16)
                if (const QColor c = row.pixelColor(x, 0); c.value() > 20)
                    colours.insert(c.rgb());
            return colours.size() >= 4;
        }, 120000);
        return shown ? window : QString();
    }
    /// The single-file window once its editor has the photo: the adjustments are listed and
    /// the loading note over the image is gone.
    static QString editorReady(LumoraRun& run, const QString& titlePattern)
    {
        QString window;
        const bool ready = QTest::qWaitFor([&] {
            window = run.windows(titlePattern).value(0);
            const QRect frame = LumoraRun::geometry(window);
            if (window.isEmpty() || frame.width() <= 0)
                return false;
            const QColor knob = screenArea(QRect(frame.right() - 156, frame.top() + 419, 1, 1)).pixelColor(0, 0);
            const QColor note = screenArea(QRect(frame.x() + 800, frame.top() + 135, 1, 1)).pixelColor(0, 0);
            return knob.value() > 60 && note.value() < 20;
        }, 120000);
        QTest::qWait(1000);
        return ready ? window : QString();
    }
    /// A click on the exposure slider's track right of its knob: the knob jumps there and the
    /// edit is unsaved. The adjustments column is pinned to the window's right edge.
    static void touchExposure(const QString& window)
    {
        const QRect frame = LumoraRun::geometry(window);
        LumoraRun::click(QPoint(frame.right() - 124, frame.top() + 419));
        QTest::qWait(800);
    }
};

} // namespace lumora::test
