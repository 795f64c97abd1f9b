#pragma once

#include "platform/appkit/NSOutlineView.h"
#include "platform/appkit/NSOutlineViewItemModel.h"

#include <QAbstractItemModelTester>
#include <QStringList>
#include <memory>

namespace sidebar_test {

/// Qt's model tester watching an outline's rows from now on. Its complaints, and the
/// outline's own about one item in two rows, are kept for the test to check; other
/// messages pass on as usual. One at a time.
class OutlineModelWatch {
public:
    explicit OutlineModelWatch(NSOutlineView* outline)
    {
        failuresList().clear();
        s_previous = qInstallMessageHandler(&OutlineModelWatch::handle);
        m_tester = std::make_unique<QAbstractItemModelTester>(
            outline->itemModel(), QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~OutlineModelWatch()
    {
        m_tester.reset();
        qInstallMessageHandler(s_previous);
    }
    OutlineModelWatch(const OutlineModelWatch&) = delete;
    OutlineModelWatch& operator=(const OutlineModelWatch&) = delete;

    QStringList failures() const { return failuresList(); }

private:
    static QStringList& failuresList()
    {
        static QStringList list;
        return list;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        const bool ours = qstrcmp(context.category, "qt.modeltest") == 0
            || message.startsWith(QLatin1String("NSOutlineView:"));
        if (type != QtDebugMsg && ours)
            failuresList() << message;
        else if (s_previous)
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

} // namespace sidebar_test
