// The player's first look, drawn once every part has loaded: nothing here
// asks the service for anything but the picture.

buildMotionBars();
updateMotion(0);
paintCover(DEFAULT_COVER);
syncVisibility();
