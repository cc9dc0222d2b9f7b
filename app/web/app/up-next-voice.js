// What the up-next popup says to a screen reader. The popup stays a polite
// live region, but its visible lines (the kicker counts down every second)
// are not what it speaks: one sentence when it appears, once the next song
// is named or has had a moment to be, and one at the reveal.

const UPNEXT_NAME_WAIT_MS = 1500;
// The sentence goes in a moment after the popup shows: a region that
// appears already holding its text is not always read.
const UPNEXT_SPEAK_DELAY_MS = 150;
const upNextVoice = { el: byId('upNextVoice'), spokenFor: '', timer: 0 };

function upNextSentence(lead) {
  const title = upNextEl.title ? upNextEl.title.textContent : '';
  const sub = upNextEl.sub ? upNextEl.sub.textContent : '';
  return lead + ': ' + title + (sub ? ' — ' + sub : '');
}

function upNextSpeak(text) {
  setText(upNextVoice.el, text);
}

// The countdown began for `key`: silent until it is worth a sentence.
function upNextVoiceShown(key) {
  clearTimeout(upNextVoice.timer);
  upNextVoice.spokenFor = '';
  upNextSpeak('');
  const wait = accountUsable() ? UPNEXT_NAME_WAIT_MS : UPNEXT_SPEAK_DELAY_MS;
  upNextVoice.timer = setTimeout(() => upNextVoiceNamed(key), wait);
}

// The next song is as named as it will be (or the wait is over): once per show.
function upNextVoiceNamed(key) {
  if (upNext.phase !== UPNEXT_COUNTING || upNext.key !== key || upNextVoice.spokenFor === key) return;
  clearTimeout(upNextVoice.timer);
  upNextVoice.spokenFor = key;
  upNextSpeak(upNextSentence('Up next'));
}

function upNextVoiceReveal() {
  clearTimeout(upNextVoice.timer);
  upNextSpeak(upNextSentence('Now playing'));
}
