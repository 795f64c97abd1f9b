#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

class QMimeData;

/// Type identifiers of pasteboard data. The program's own types ("com.orvane.asset" and the
/// like) are plain strings used as they are; these are the standard ones.
inline const QString NSPasteboardTypeString = QStringLiteral("public.utf8-plain-text");
inline const QString NSPasteboardTypeFileURL = QStringLiteral("public.file-url");
inline const QString NSPasteboardTypeURL = QStringLiteral("public.url");

inline const QString NSPasteboardNameGeneral = QStringLiteral("Apple CFPasteboard general");
inline const QString NSPasteboardNameDrag = QStringLiteral("Apple CFPasteboard drag");

/// One item of a pasteboard: data under one or more types, in the order they were set.
class NSPasteboardItem {
public:
    static std::shared_ptr<NSPasteboardItem> item() { return std::make_shared<NSPasteboardItem>(); }

    QStringList types() const;
    /// The first of `types` the item has, or a null string.
    QString availableTypeFromArray(const QStringList& types) const;
    bool setDataForType(const QByteArray& data, const QString& type);
    /// Stored as UTF-8.
    bool setStringForType(const QString& string, const QString& type);
    /// Empty when the item has no such type.
    QByteArray dataForType(const QString& type) const;
    /// A null string when the type is missing or its data is not valid UTF-8.
    QString stringForType(const QString& type) const;

private:
    QList<QPair<QString, QByteArray>> m_entries;
};
using NSPasteboardItemPtr = std::shared_ptr<NSPasteboardItem>;

/// A pasteboard: the general one, the drag one, or any named one. Its contents are items;
/// the calls that name no item (declareTypes, setData, dataForType, …) work on the first.
/// Contents travel in and out of the process as QMimeData (clipboard, drag and drop): the
/// program's own types under their exact names, file URLs as text/uri-list so that file
/// managers understand them, plain text as text/plain, and every item of a many-item
/// pasteboard in a private container that readers check before they trust it.
/// Main thread only.
class NSPasteboard {
public:
    static NSPasteboard* generalPasteboard();
    /// The pasteboard of that name, made on first use; it lives as long as the process.
    static NSPasteboard* pasteboardWithName(const QString& name);
    /// A pasteboard of its own, not shared (what a drag in the process reads).
    static std::shared_ptr<NSPasteboard> pasteboardWithUniqueName();

    explicit NSPasteboard(QString name);

    QString name() const { return m_name; }
    /// Grows at every clearContents and declareTypes.
    long changeCount() const { return m_changeCount; }
    /// Empties the pasteboard; answers the new change count.
    long clearContents();
    /// Replaces the contents with one item declaring `types`; data comes with setData calls.
    /// `owner` is recorded only.
    long declareTypes(const QStringList& types, const void* owner);
    /// Adds the items after the present ones.
    bool writeObjects(const QList<NSPasteboardItemPtr>& items);
    /// One item per URL, each as a file URL.
    bool writeFileURLs(const QList<QUrl>& urls);
    bool setDataForType(const QByteArray& data, const QString& type);
    bool setStringForType(const QString& string, const QString& type);

    QList<NSPasteboardItemPtr> pasteboardItems() const;
    /// The types of the first item.
    QStringList types() const;
    QString availableTypeFromArray(const QStringList& types) const;
    QByteArray dataForType(const QString& type) const;
    QString stringForType(const QString& type) const;
    /// The file URLs of the items that name an existing local file or folder, in order;
    /// URLs of anything else are left out.
    QList<QUrl> readFileURLs() const;

    /// The contents as Qt carries them between programs.
    QMimeData* makeMimeData() const;
    /// Contents read from Qt's form. Whatever is malformed is left out, never trusted.
    void readMimeData(const QMimeData* data);
    static std::shared_ptr<NSPasteboard> pasteboardWithMimeData(const QMimeData* data);

    /// The format of the private container of items inside QMimeData.
    static const QString kItemContainerFormat;

private:
    NSPasteboardItemPtr firstItem();
    void pushToClipboard() const;
    /// The general pasteboard reads what another program put on the clipboard.
    void refreshFromClipboard() const;

    QString m_name;
    mutable QList<NSPasteboardItemPtr> m_items;
    mutable long m_changeCount = 0;
    const void* m_owner = nullptr;
};
