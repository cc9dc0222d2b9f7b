// ---- start: nothing here asks the service for anything but the picture ----

buildMotionBars();
updateMotion(0);
paintCover(DEFAULT_COVER);
syncVisibility();
