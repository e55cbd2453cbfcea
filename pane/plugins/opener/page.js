// Page script of the opener plug-in.
