// Page script of the updater plug-in.
