// Page script of the os plug-in.
