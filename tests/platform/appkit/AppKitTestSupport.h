#pragma once

#include "platform/appkit/NSResponder.h"
#include "platform/foundation/NSLog.h"

#include <QStringList>

namespace appkit_test {

/// Collects log lines while alive.
class LogCapture {
public:
    LogCapture()
    {
        m_previous = setNSLogHandler([this](const QString& line) { m_lines << line; });
    }
    ~LogCapture() { setNSLogHandler(std::move(m_previous)); }
    const QStringList& lines() const { return m_lines; }

private:
    QStringList m_lines;
    NSLogHandler m_previous;
};

/// Counts beeps while alive.
class BeepCounter {
public:
    BeepCounter();
    ~BeepCounter();
    int count() const { return m_count; }

private:
    int m_count = 0;
};

/// A responder that records the actions it receives, with a validation answer per action.
class Recorder : public NSResponder {
    LM_RESPONDER(Recorder, NSResponder)
public:
    explicit Recorder(QString name = QString()) : m_name(std::move(name)) {}
    void copy(NSObject* sender) { record("copy:", sender); }
    void paste(NSObject* sender) { record("paste:", sender); }
    void hideThumbnailsPicked(NSObject* sender) { record("hideThumbnailsPicked:", sender); }
    bool validateMenuItem(NSMenuItem* item) override;

    QStringList received;
    QList<NSObject*> senders;
    QHash<QString, bool> enabled; // missing: enabled
    int validations = 0;
    QString m_name;

private:
    void record(const char* action, NSObject* sender)
    {
        received << QString::fromLatin1(action);
        senders << sender;
    }
};

} // namespace appkit_test
