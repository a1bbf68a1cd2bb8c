// Read in the head, before the style sheet: paints the first frame in the
// stored look, and in a plain browser brings in the preview back end before
// the page script.
(function () {
  var root = document.documentElement;
  try {
    var setting = localStorage.getItem('tidemark.theme');
    if (setting !== 'light' && setting !== 'dark' && setting !== 'system') setting = 'light';
    var resolved = setting;
    if (setting === 'system') {
      resolved = window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
    }
    root.setAttribute('data-theme', resolved);
  } catch (e) {
    root.setAttribute('data-theme', 'light');
  }

  // The shell injects its interface before any page script; without it we are
  // in a plain browser. document.write keeps the preview ahead of the scripts
  // that follow in the page, which a dynamically added script would not.
  if (!window.tidemark) {
    document.write('<script src="preview.js"><\/script>');
  }
})();
