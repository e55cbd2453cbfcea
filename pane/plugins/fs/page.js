// Page script of the fs plug-in.
