// Page script of the notification plug-in.
