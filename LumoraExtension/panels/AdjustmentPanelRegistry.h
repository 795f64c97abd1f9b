#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class SingleAdjustmentUIController;

/// Panel classes by class name ("Sharpen_Mac"), as the factory list names them. Panels of
/// this library register in ensurePanelClassesRegistered; a program or test may add its own.
class AdjustmentPanelRegistry {
public:
    using Factory = std::function<std::shared_ptr<SingleAdjustmentUIController>()>;

    /// A later registration of the same name replaces the earlier one.
    static void registerPanelClass(const QString& panelClassName, Factory factory);
    /// A new panel, or nullptr for an unknown name.
    static std::shared_ptr<SingleAdjustmentUIController> makePanel(const QString& panelClassName);
    static bool hasPanelClass(const QString& panelClassName);
    static QStringList panelClassNames();
};

/// Registers the panel classes this library builds. The column calls it before it reads the
/// factory list; static libraries drop self-registering files nobody references, hence the call.
void ensurePanelClassesRegistered();
