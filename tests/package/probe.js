// Run by the unpacked program in place of its page: fetches a range of a
// library file, plays it in an audio element (through the web-process
// extension) and loads a video thumbnail, then stores what happened as the
// page's preferences, where the check script reads it.
(function () {
  function code(path) {
    var bytes = new TextEncoder().encode(path);
    var binary = "";
    for (var i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]);
    return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }
  function within(seconds, promise) {
    return Promise.race([
      promise,
      new Promise(function (resolve) { setTimeout(function () { resolve("timeout"); }, seconds * 1000); }),
    ]);
  }
  var docs = window.__KOVA && window.__KOVA.docs;
  var media = "kova://m/" + code(docs + "/tone.mp3");
  var result = {};
  within(30, fetch(media, { headers: { Range: "bytes=0-99" } }).then(function (response) {
    return response.arrayBuffer().then(function (body) {
      return response.status === 206 && body.byteLength === 100 ? "ok" : "status " + response.status + ", " + body.byteLength + " bytes";
    });
  }).catch(function (error) { return String(error); })).then(function (fetched) {
    result.fetch = fetched;
    return within(60, new Promise(function (resolve) {
      var audio = new Audio();
      audio.muted = true;
      audio.onloadedmetadata = function () { resolve(audio.duration > 2 ? "ok" : "duration " + audio.duration); };
      audio.onerror = function () { resolve("error " + (audio.error && audio.error.code)); };
      audio.src = media;
      audio.load();
    }));
  }).then(function (played) {
    result.audio = played;
    return within(60, new Promise(function (resolve) {
      var image = new Image();
      image.onload = function () { resolve(image.naturalWidth > 0 ? "ok" : "empty"); };
      image.onerror = function () { resolve("error"); };
      image.src = "kova://t/" + code(docs + "/clip.mp4");
    }));
  }).then(function (shown) {
    result.thumbnail = shown;
    window.KovaNative.prefsSet(JSON.stringify(result));
  });
})();
