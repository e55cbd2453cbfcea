// Page script of the shell plug-in.
