// Page script of the process plug-in.
