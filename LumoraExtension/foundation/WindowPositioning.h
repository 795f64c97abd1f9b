#pragma once

class QDialog;
class QWidget;

/// Centres the panel horizontally on the window with its top 100 points below the window's
/// top (moved only when that top is on screen) and runs it application-modal.
int positionAndRunModalPanel(QDialog* panel, QWidget* window);
/// Centres the panel on the window, 150 points to the left, its bottom a tenth of the window's
/// height above the window's bottom (moved only when its top is on screen), and raises it.
void positionPanelAtBottomCenter(QWidget* panel, QWidget* window);
/// Logs "responder = …" for the focused widget of the view's window and each parent in turn.
void dumpResponderChain(QWidget* view);
