#pragma once

#include <QString>

/// Localized texts of the grid's commands that take a value.
namespace grid {

/// The localized text of `key` with its "%@" replaced by `argument`.
QString localizedFormat(const QString& key, const QString& argument);
/// The localized text of `key` with its count placeholder ("%ld", "%d") replaced by `count`.
QString localizedCountFormat(const QString& key, qint64 count);
/// A menu title: the count form of `formatKey` when `count` is above 1, else `singleKey`.
QString countedTitle(qint64 count, const QString& formatKey, const QString& singleKey);

} // namespace grid
