#pragma once

#include "app/shell/document/Document.h"
#include "app/shell/document/WindowControllerServices.h"

#include <memory>

/// A folder window as the grid benchmarks need it: its document and nothing else.
struct BenchWindow : WindowControllerServices {
    std::shared_ptr<Document> doc = std::make_shared<Document>();
    std::shared_ptr<Document> document() const override { return doc; }
    bool forPhotosLibrary() const override { return false; }
    bool singleFileEditMode() const override { return false; }
    bool pluginMode() const override { return false; }
    bool inModalState() const override { return false; }
    void showInfo() override {}
    const void* notificationObject() const override { return this; }
};
