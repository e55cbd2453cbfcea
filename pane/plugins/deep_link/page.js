// Page script of the deep-link plug-in.
