#pragma once

class AppDelegate;

/// Builds the application's main menu (File, Edit, View, Image, Window, Help), sets it on the
/// shared application and connects the delegate's menu outlets. Items have no target: their
/// actions travel along the responder chain to the key window, its parts and at last the
/// delegate. Shortcuts are the desktop's and leave the window's plain keys alone.
void buildMainMenu(AppDelegate& delegate);
