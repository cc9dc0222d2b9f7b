// Every setting the page knows: its default and the group and field it
// shows in.

const preferencesDefaults = Object.freeze({
  theme: 'midnight',
  accent: 'violet',
  motion: 'full',
  textSize: 'normal',
  ambient: true,
  visualizer: true,
  scrollRows: 1.66666666667,
  smoothScroll: true,
  startupView: 'player',
  launchSpotify: true,
  alwaysOnTop: false,
  rememberWindow: true,
  startFullscreen: false,
  showDetails: true,
  upNext: true,
  shortcuts: true,
  spotifyApp: '',
  onlineLyrics: false,
  trayIcon: true,
  songNotifications: false,
  startWithComputer: false,
});

// Where the window cannot ask to stay on top (a native Wayland window), the
// desktop's own window menu does it.
const ON_TOP_BY_DESKTOP_LINE = 'Your desktop decides which windows stay on top: use its window menu.';
const ONLINE_LYRICS_LINE = 'Asks LRCLIB, a free public lyrics library, for the lyrics of each song: ' +
  'it sends the title, artist, album and length.';
const PREMIUM_HINT_DEFAULT = 'Song name before it plays: Spotify Premium only';
const PREMIUM_HINT_WORKING = "Shows the next song's name from your Spotify queue";
const GATE_TEXT = 'Choose your Spotify to continue. Quillmere does not work without it.';

const preferenceGroups = [
  {
    title: 'Your Spotify',
    description: 'Quillmere is a player for the Spotify app on this computer, so it needs one. Choose which Spotify Quillmere should use.',
    wizardLine: 'Quillmere needs the Spotify app. Choose yours to continue.',
    fields: [{ key: 'spotifyApp', kind: 'spotifyApp' }],
  },
  {
    title: 'Make it yours',
    description: 'A familiar glow, in your colours.',
    wizardLine: 'Choose the look that feels like you.',
    fields: [
      { key: 'theme', label: 'Theme', kind: 'select', options: [
        ['midnight', 'Midnight'], ['oled', 'True black'], ['warm', 'Warm studio'], ['ocean', 'Deep ocean']] },
      { key: 'accent', label: 'Accent colour', kind: 'select', options: [
        ['violet', 'Violet'], ['pink', 'Rose'], ['mint', 'Mint'], ['amber', 'Amber']] },
      { key: 'textSize', label: 'Text size', kind: 'select', options: [
        ['normal', 'Standard'], ['large', 'Larger']] },
      { key: 'ambient', label: 'Ambient background', kind: 'switch' },
      { key: 'visualizer', label: 'Music motion bars', kind: 'switch' },
      { key: 'showDetails', label: 'Behind the song panel', kind: 'switch' },
      { key: 'onlineLyrics', label: 'Online lyrics', kind: 'switch', line: ONLINE_LYRICS_LINE },
      { key: 'upNext', label: 'Next song popup', kind: 'switch', premiumHint: true },
    ],
  },
  {
    title: 'Motion & controls',
    description: 'Set the pace of your player.',
    wizardLine: 'Make the movement and controls feel right.',
    fields: [
      { key: 'motion', label: 'Animation intensity', kind: 'select', options: [
        ['full', 'Full bounce'], ['gentle', 'Gentle'], ['off', 'Reduced motion']] },
      { key: 'scrollRows', label: 'Songs per wheel step', kind: 'select', options: [
        ['1', '1 song'], [String(preferencesDefaults.scrollRows), '1⅔ songs'], ['2', '2 songs'], ['3', '3 songs']] },
      { key: 'smoothScroll', label: 'Smooth result scrolling', kind: 'switch' },
      { key: 'shortcuts', label: 'Keyboard shortcuts', kind: 'switch' },
    ],
  },
  {
    title: 'Start your way',
    description: 'These choices stay saved between launches.',
    wizardLine: 'Decide how your listening session begins.',
    fields: [
      { key: 'startupView', label: 'Open on', kind: 'select', options: [
        ['player', 'Player'], ['liked', 'Liked Songs'], ['playlists', 'Playlists']] },
      { key: 'launchSpotify', label: 'Launch Spotify with Quillmere', kind: 'switch' },
      { key: 'alwaysOnTop', label: 'Keep Quillmere above other windows', kind: 'switch', desktopLine: ON_TOP_BY_DESKTOP_LINE },
      { key: 'rememberWindow', label: 'Remember window size and position', kind: 'switch' },
      { key: 'startFullscreen', label: 'Start in fullscreen', kind: 'switch' },
      { key: 'trayIcon', label: 'Icon in the system tray', kind: 'switch' },
      { key: 'songNotifications', label: 'Song notifications', kind: 'switch' },
      { key: 'startWithComputer', label: 'Start with the computer', kind: 'switch' },
    ],
  },
  {
    title: 'Spotify account',
    description: "Sign in once: search returns exactly what Spotify finds, in your account's region, and the next song popup shows the real next song.",
    wizardLine: 'Optional: connect a Spotify Premium account for extras.',
    fields: [{ key: 'spotifyAccount', kind: 'spotifyAccount' }],
  },
];
