// The camera screen: the native "CameraView" full screen with its live (unfiltered) viewfinder,
// a shutter, the shooting mode, the latest photo, and the album around it. The look the film-stock
// picker shows in the look preview is the look the camera develops its photos with.
//
// Loaded before the app's own script: it wraps the app's root component so the app gets two
// screens, the camera and the look preview, and exposes `Orvo.camera` for the keys and the
// headless demo to drive.
(function () {
  const { AppRegistry, Keyboard, NativeModules, createView, Text, Row, Pressable, LibraryImage } = Orvo;

  // What a photo carries besides the look: the lens model (the film stock it was shot on) and
  // the note written into its EXIF.
  const NOTE = 'Shot with Orvo';
  function presetFor(settings) {
    return { presetName: 'Orvo ' + (settings.filmStock || 'stock'), exifUserNote: NOTE };
  }
  const PREFERENCES = { fileExt: 'heic', saveOriginal: 0, shootingMode: 'auto' };
  const PORTRAIT_APERTURE = 2.8;
  // The shutter opens a moment after the session starts; presses before it are lost, so the
  // script holds them back a little longer than that.
  const SHUTTER_GATE_MS = 400;
  const RESTART_WAIT_MS = 3000;
  const ORIENTATIONS = ['PORTRAIT', 'LANDSCAPE-LEFT', 'PORTRAIT-UPSIDEDOWN', 'LANDSCAPE-RIGHT'];
  const BAR_HEIGHT = 64;
  const PANEL_HEIGHT = 150;  // the app's picker and album over the lower edge
  const THUMB = 48;
  const ACCENT = '#e8b64c';

  // Keys: space shoots, tab switches screens, p toggles portrait, y turns the phone.
  const KEYS = 'space: shoot, tab: camera / look preview, p: portrait mode, y: turn the phone, l: next lens';
  // The back lenses the lens key steps through; one the phone lacks keeps the running camera.
  const LENSES = ['AVCaptureDeviceTypeBuiltInWideAngleCamera', 'AVCaptureDeviceTypeBuiltInUltraWideCamera',
    'AVCaptureDeviceTypeBuiltInTripleCamera'];

  function CameraScreen(root) {
    const photos = NativeModules.CustomMethods;
    const state = {
      preferences: Object.assign({}, PREFERENCES),
      filterSettings: {},
      orientation: 'PORTRAIT',
      sessionOk: 0,
      okAt: 0,
      restarting: false,
      restartAt: 0,
      ready: false,
      shots: 0,
      captured: 0,
      saved: 0,
      failed: 0,
      latest: null,
      savedPhotos: [],  // the photos saved since the screen opened, oldest first
    };

    function log(text) {
      console.log('Camera: ' + text);
    }

    const camera = createView('CameraView', {
      frame: [0, 0, root.width, root.height],
      backgroundColor: '#000000',
      filterSettings: state.filterSettings,
      presetExtraData: presetFor(state.filterSettings),
      deviceOrientation: state.orientation,
      onReady: () => {
        if (state.ready) return;
        state.ready = true;
        log('ready');
      },
      onCameraSessionStatusChange: (e) => {
        const status = e.nativeEvent.status;
        if (status === 'ok') {
          state.sessionOk += 1;
          state.okAt = Date.now();
          state.restarting = false;
        }
        log('session ' + status);
      },
      onPhotoCapture: () => {
        state.captured += 1;
        log('captured photo ' + state.captured);
      },
      onPhotoSave: (e) => {
        const error = e.nativeEvent && e.nativeEvent.error;
        if (error) {
          state.failed += 1;
          log('photo not saved: ' + error);
        } else {
          state.saved += 1;
          log('saved photo ' + state.saved);
        }
        refreshAlbum();
      },
      onVolumeButtonPressed: () => {
        log('volume button');
        shoot();
      },
      onMemoryStateChange: (e) => log('memory ' + JSON.stringify(e.nativeEvent)),
    });

    // The preferences start the session: set once the event callbacks are in place, so its
    // first "ok" is heard.
    camera.update({ userPreferences: state.preferences });

    const latest = LibraryImage({ width: THUMB, height: THUMB, backgroundColor: '#222222' });
    const shutterLabel = Text('SHOOT', { color: '#000000', fontSize: 14, fontWeight: 'bold', textAlign: 'center' });
    const shutter = Pressable({ onPress: () => shoot(), width: 96, height: 44, backgroundColor: ACCENT }, [shutterLabel]);
    const modeLabel = Text('AUTO', { color: '#ffffff', fontSize: 12, fontWeight: 'bold', textAlign: 'center' });
    const mode = Pressable({ onPress: () => togglePortrait(), width: 80, height: 36, backgroundColor: '#ffffff26' },
      [modeLabel]);
    const bar = Row({
      frame: [0, root.height - PANEL_HEIGHT - BAR_HEIGHT, root.width, BAR_HEIGHT],
      padding: 8, gap: 12, alignItems: 'center', justifyContent: 'center', backgroundColor: '#00000060',
    }, [latest, shutter, mode]);

    function remember(info) {
      state.latest = info && info.localIdentifier ? info : null;
      const known = state.savedPhotos;
      if (state.latest && state.saved > 0 && !known.some((p) => p.localIdentifier === state.latest.localIdentifier)) {
        known.push(state.latest);
      }
    }
    function refreshLatest() {
      if (!photos) return;
      photos.getLatestThumbnail(Date.now() / 1000, (info) => {
        remember(info);
        latest.update({ localIdentifier: state.latest ? state.latest.localIdentifier : '' });
      });
    }

    // The latest photo over the shutter, and the app's album strip.
    function refreshAlbum() {
      refreshLatest();
      if (Orvo.refreshAlbumStrip) Orvo.refreshAlbumStrip();
    }

    // Presses wait for the session and its shutter gate, as a person's would; the script
    // decides, so a press too early is held back rather than lost.
    function shoot() {
      state.shots += 1;
      const shot = state.shots;
      const press = () => {
        // A restart that never reports holds presses back for a few seconds at most.
        const restarting = state.restarting && Date.now() - state.restartAt < RESTART_WAIT_MS;
        const left = state.sessionOk && !restarting ? state.okAt + SHUTTER_GATE_MS - Date.now() : SHUTTER_GATE_MS;
        if (left > 0) return setTimeout(press, left);
        log('shutter ' + shot + ' (' + state.orientation + ', ' + state.preferences.shootingMode + ')');
        camera.call('captureButtonPressed', 'photo-' + shot);
        return undefined;
      };
      press();
    }

    function setPreferences(preferences) {
      state.preferences = Object.assign({}, state.preferences, preferences);
      camera.update({ userPreferences: state.preferences });
      modeLabel.update({ text: state.preferences.shootingMode === 'portrait' ? 'PORTRAIT' : 'AUTO' });
      log('preferences ' + JSON.stringify(state.preferences));
    }
    function setMode(shootingMode) {
      const portrait = shootingMode === 'portrait';
      // A new mode restarts the session: presses wait for its "ok".
      if (shootingMode !== state.preferences.shootingMode) {
        state.restarting = true;
        state.restartAt = Date.now();
      }
      setPreferences(portrait ? { shootingMode, aperture: PORTRAIT_APERTURE } : { shootingMode, aperture: 0 });
    }
    function nextLens() {
      const i = (LENSES.indexOf(state.preferences.selectedLensType || LENSES[0]) + 1) % LENSES.length;
      // A new lens restarts the session: presses wait for its "ok".
      state.restarting = true;
      state.restartAt = Date.now();
      setPreferences({ selectedLensType: LENSES[i] });
    }
    function togglePortrait() {
      setMode(state.preferences.shootingMode === 'portrait' ? 'auto' : 'portrait');
    }
    function setOrientation(orientation) {
      state.orientation = orientation;
      camera.update({ deviceOrientation: orientation });
      log('orientation ' + orientation);
    }
    function turn() {
      setOrientation(ORIENTATIONS[(ORIENTATIONS.indexOf(state.orientation) + 1) % ORIENTATIONS.length]);
    }
    function setFilterSettings(settings) {
      state.filterSettings = Object.assign({}, settings);
      camera.update({ filterSettings: state.filterSettings, presetExtraData: presetFor(state.filterSettings) });
    }

    // Lists the newest photos this screen has saved and the two before them (getPhotos answers
    // up to three at or after the moment and two before it), each with what its EXIF says. The
    // moment sits a millisecond before the third-newest, so a timestamp read back from the
    // library and given again still finds that photo.
    function listAlbum(done) {
      if (!photos) return done && done([]);
      photos.getLatestThumbnail(Date.now() / 1000, (info) => {
        remember(info);
        const known = state.savedPhotos;
        const around = known.length ? known[Math.max(0, known.length - 3)] : state.latest;
        if (!around) {
          log('album empty');
          return done && done([]);
        }
        photos.getPhotos(around.timestamp - 0.001, (list) => {
          list = list || [];
          log('album ' + list.length + ' photos: ' + JSON.stringify(list));
          if (done) done(list);
        });
        return undefined;
      });
      return undefined;
    }

    // A paused viewfinder stops drawing; the camera still shoots and develops.
    function pause(on) {
      camera.update({ paused: on ? 'true' : 'false' });
    }

    function show(on) {
      camera.update({ hidden: !on, paused: on ? 'false' : 'true' });
      bar.update({ hidden: !on });
    }

    refreshLatest();
    return {
      views: [camera, bar],
      show,
      api: { shoot, pause, refreshAlbum, setPreferences, setMode, nextLens, setOrientation, turn, setFilterSettings, listAlbum, state },
    };
  }

  // The look the look preview shows goes to the camera as well.
  let cameraScreen = null;
  let lookSettings = null;
  Orvo.createView = function (name, props, children) {
    const view = createView(name, props, children);
    if (name !== 'FilterPreview') return view;
    const update = view.update.bind(view);
    const follow = (p) => {
      if (!p || !p.filterSettings) return;
      lookSettings = p.filterSettings;
      if (cameraScreen) cameraScreen.api.setFilterSettings(lookSettings);
    };
    follow(props);
    view.update = (p) => {
      follow(p);
      return update(p);
    };
    return view;
  };

  // The app's root component becomes the look-preview screen beside the camera screen.
  const register = AppRegistry.registerComponent;
  AppRegistry.registerComponent = function (name, component) {
    if (name !== 'Orvo') return register(name, component);
    return register(name, (props, root, launchOptions) => {
      cameraScreen = CameraScreen(root);
      if (lookSettings) cameraScreen.api.setFilterSettings(lookSettings);
      let mounted = component(props, root, launchOptions);
      mounted = Array.isArray(mounted) ? mounted : mounted ? [mounted] : [];
      const preview = mounted.filter((v) => v.name === 'FilterPreview');
      const overlays = mounted.filter((v) => v.name !== 'FilterPreview');
      let current = 'look preview';

      function showScreen(screen) {
        current = screen === 'camera' ? 'camera' : 'look preview';
        cameraScreen.show(current === 'camera');
        for (const v of preview) v.update({ hidden: current === 'camera' });
        console.log('Screen: ' + current);
      }
      Orvo.camera = Object.assign({ showScreen, screen: () => current }, cameraScreen.api);
      Keyboard.addListener((key) => {
        switch (key) {
          case 'space': return cameraScreen.api.shoot();
          case 'tab': return showScreen(current === 'camera' ? 'look preview' : 'camera');
          case 'p': return cameraScreen.api.setMode(
            cameraScreen.api.state.preferences.shootingMode === 'portrait' ? 'auto' : 'portrait');
          case 'y': return cameraScreen.api.turn();
          case 'lens': return cameraScreen.api.nextLens();
          default: return undefined;
        }
      });
      console.log('Camera keys: ' + KEYS);
      showScreen('camera');
      // The camera under the look preview; the shared panel and the camera's bar over both.
      return cameraScreen.views.slice(0, 1).concat(preview, overlays, cameraScreen.views.slice(1));
    });
  };
})();
