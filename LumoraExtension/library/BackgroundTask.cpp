#include "LumoraExtension/library/BackgroundTask.h"

BackgroundTask::~BackgroundTask() = default;

std::shared_ptr<BackgroundTask> BackgroundTask::taskWithName(const QString& name)
{
    auto task = std::make_shared<BackgroundTask>();
    task->setName(name);
    return task;
}

QString BackgroundTask::name() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_name;
}

void BackgroundTask::setName(const QString& name)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_name = name;
}

QString BackgroundTask::currentItem() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_currentItem;
}

void BackgroundTask::setCurrentItem(const QString& item)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_currentItem = item;
}

BackgroundTask::CompletionHandler BackgroundTask::completionHandler() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_completionHandler;
}

void BackgroundTask::setCompletionHandler(CompletionHandler handler)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_completionHandler = std::move(handler);
}

QString BackgroundTask::description() const
{
    const QString item = currentItem();
    return QStringLiteral("%1 <%2> name = %3, currentItem = %4, total = %5, remaining = %6")
        .arg(className(), QStringLiteral("0x") + QString::number(quintptr(this), 16), name(),
             item.isNull() ? QStringLiteral("(null)") : item)
        .arg(total())
        .arg(remaining());
}
