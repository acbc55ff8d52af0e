// The app's script. For now it has one screen, the look preview: a sample picture shipped in
// the bundle, shown full screen through a film look, stepped from the keyboard, with a film-stock
// picker and the album (the latest photo and a strip of photos around it) over its lower edge.
// The camera screen joins it later as a screen of its own.
(function () {
  const { AppRegistry, Keyboard, NativeModules, createView, Text, Row, Column, Pressable, LibraryImage } = Orvo;

  // Sample pictures in the bundle, by resource name (a name holding "portrait" gets the
  // skin-tone protected cube; "rocket" has an "_hdr" gain-map companion).
  const SAMPLES = ['portrait_astronaut', 'chelsea', 'coffee', 'rocket'];

  // The bundle's film stocks, each with the settings it is shown with. Keys missing here take
  // the engine's defaults.
  const LOOKS = [
    { name: 'stock', settings: { filmStock: 'stock' } },
    { name: 'golden', settings: { filmStock: 'golden', grainStrength: 0.12, halationStrength: 0.25 } },
    { name: 'pastel', settings: { filmStock: 'pastel', fadeAmount: 0.05 } },
    { name: 'slide', settings: { filmStock: 'slide', contrast: 1.05 } },
    { name: 'tungsten', settings: { filmStock: 'tungsten', halationStrength: 0.6, bloomIntensity: 0.2, bloomRadius: 8 } },
    { name: 'faded', settings: { filmStock: 'faded', grainStrength: 0.2, grainSize: 2 } },
    { name: 'noir', settings: { filmStock: 'noir', grainStrength: 0.3, grainSize: 2 } },
    { name: 'mono', settings: { filmStock: 'mono', monoTint: 'sepia' } },
  ];

  // What the number keys pick and "-" / "=" move.
  const SLIDERS = [
    { key: 'grainStrength', label: 'grain', step: 0.05, min: 0, max: 1 },
    { key: 'halationStrength', label: 'halation', step: 0.1, min: 0, max: 1 },
    { key: 'bloomIntensity', label: 'bloom', step: 0.1, min: 0, max: 1 },
    { key: 'fadeAmount', label: 'fade', step: 0.05, min: 0, max: 0.6 },
  ];

  const KEYS = 'left/right: sample, up/down: look, o or a tap: original, 1-4: pick a slider, -/=: move it, 0: reset, ' +
    'r: reload the album';

  const THUMB = 48;          // points, the album's thumbnails
  const PANEL_HEIGHT = 150;  // the picker and album over the lower edge
  const ACCENT = '#e8b64c';

  function wrap(i, n) {
    return ((i % n) + n) % n;
  }
  function round(x) {
    return Math.round(x * 100) / 100;
  }

  // The look-preview screen: one native "FilterPreview" filling `root`.
  function LookPreviewScreen(root, onLookChange) {
    const state = { sample: 0, look: 0, slider: 0, original: false, adjustments: {} };

    function filterSettings() {
      return Object.assign({}, LOOKS[state.look].settings, state.adjustments);
    }
    function sliderValue(s) {
      const v = filterSettings()[s.key];
      return typeof v === 'number' ? v : 0;
    }
    function describe() {
      const extras = Object.keys(state.adjustments).map((k) => k + ' ' + state.adjustments[k]).join(', ');
      return SAMPLES[state.sample] + ' through ' + LOOKS[state.look].name + (extras ? ' (' + extras + ')' : '') +
        (state.original ? ', original' : '');
    }

    const preview = createView('FilterPreview', {
      backgroundColor: '#000000',
      scale: 1,
      showOriginal: false,
      filterSettings: filterSettings(),
      imagePath: SAMPLES[state.sample],
      onTap: () => toggleOriginal(),
    });
    console.log('Look preview: ' + describe());

    function showSample(step) {
      state.sample = wrap(state.sample + step, SAMPLES.length);
      preview.update({ imagePath: SAMPLES[state.sample] });
      console.log('Look preview: ' + describe());
    }
    function showLook(step) {
      pickLook(state.look + step);
    }
    function pickLook(index) {
      state.look = wrap(index, LOOKS.length);
      state.adjustments = {};
      preview.update({ filterSettings: filterSettings() });
      console.log('Look preview: ' + describe());
      if (onLookChange) onLookChange(state.look);
    }
    function toggleOriginal() {
      state.original = !state.original;
      preview.update({ showOriginal: state.original });
      console.log('Look preview: ' + describe());
    }
    function pickSlider(index) {
      state.slider = index;
      const s = SLIDERS[index];
      console.log('Look preview: slider ' + s.label + ' at ' + round(sliderValue(s)));
    }
    function moveSlider(direction) {
      const s = SLIDERS[state.slider];
      const v = round(Math.min(s.max, Math.max(s.min, sliderValue(s) + direction * s.step)));
      state.adjustments[s.key] = v;
      preview.update({ filterSettings: filterSettings() });
      console.log('Look preview: ' + s.label + ' ' + v + ', ' + describe());
    }
    function resetSliders() {
      state.adjustments = {};
      preview.update({ filterSettings: filterSettings() });
      console.log('Look preview: sliders reset, ' + describe());
    }

    const stopListening = Keyboard.addListener((key) => {
      switch (key) {
        case 'right': return showSample(1);
        case 'left': return showSample(-1);
        case 'down': return showLook(1);
        case 'up': return showLook(-1);
        case 'o': return toggleOriginal();
        case '1': case '2': case '3': case '4': return pickSlider(Number(key) - 1);
        case '=': case '+': return moveSlider(1);
        case '-': return moveSlider(-1);
        case '0': return resetSliders();
        default: return undefined;
      }
    });

    return { view: preview, stop: stopListening, pickLook };
  }

  // A button with a label; `selected` marks the current choice.
  function Chip(label, onPress, selected) {
    const text = Text(label, { color: selected ? '#000000' : '#ffffff', fontSize: 12, fontWeight: 'bold', textAlign: 'center' });
    const button = Pressable({ onPress, flex: 1, height: 30, backgroundColor: selected ? ACCENT : '#ffffff26' }, [text]);
    return {
      view: button,
      select(on) {
        button.update({ backgroundColor: on ? ACCENT : '#ffffff26' });
        text.update({ color: on ? '#000000' : '#ffffff' });
      },
    };
  }

  // The film stocks in two rows of buttons; pressing one shows its look.
  function StockPicker(onPick) {
    const chips = LOOKS.map((look, i) => Chip(look.name, () => onPick(i), i === 0));
    const half = Math.ceil(chips.length / 2);
    const rows = [chips.slice(0, half), chips.slice(half)].map((part) => Row({ gap: 6 }, part.map((c) => c.view)));
    return {
      view: Column({ gap: 6 }, rows),
      select(index) {
        chips.forEach((c, i) => c.select(i === index));
      },
    };
  }

  // The album: the latest photo (pressing it shares it), then the photos around it as
  // thumbnails of the library, or a line saying there are none yet.
  function AlbumStrip() {
    const photos = NativeModules.CustomMethods;
    const latest = LibraryImage({ width: THUMB, height: THUMB, backgroundColor: '#222222' });
    let shown = null;  // the latest photo's info
    const latestButton = Pressable({ width: THUMB, height: THUMB, onPress: () => share() }, [latest]);
    const strip = Row({ gap: 4, flex: 1, alignItems: 'center' }, []);
    const note = Text('No photos yet', { color: '#ffffffb0', fontSize: 13 });
    const view = Row({ gap: 10, height: THUMB, alignItems: 'center' }, [latestButton, strip]);
    let thumbs = [];

    function show(list) {
      for (const t of thumbs) t.remove();
      // Oldest first, the latest among them: the moment the strip is around.
      thumbs = list.slice().sort((a, b) => a.timestamp - b.timestamp)
        .map((p) => LibraryImage({ localIdentifier: p.localIdentifier, width: THUMB * 0.8, height: THUMB * 0.8 }));
      strip.setChildren(shown ? thumbs : [note]);
      console.log('Album: ' + (shown ? 'latest ' + shown.localIdentifier + ', ' + thumbs.length + ' in the strip' : 'empty'));
    }
    function refresh() {
      if (!photos) return show([]);
      photos.getLatestThumbnail(Date.now() / 1000, (info) => {
        shown = info && info.localIdentifier ? info : null;
        latest.update({ localIdentifier: shown ? shown.localIdentifier : '' });
        if (!shown) return show([]);
        photos.getPhotos(shown.timestamp, (list) => show(list || []));
      });
    }
    function share() {
      if (!shown || !photos) return;
      console.log('Album: sharing ' + shown.localIdentifier);
      photos.shareImage(shown.localIdentifier, () => console.log('Album: share sheet closed'));
    }
    refresh();
    return { view, refresh };
  }

  AppRegistry.registerComponent('Orvo', (props, root) => {
    console.log('Orvo: ' + root.width + ' x ' + root.height + ' points, keys: ' + KEYS);
    let picker = null;
    const screen = LookPreviewScreen(root, (look) => picker && picker.select(look));
    picker = StockPicker((look) => screen.pickLook(look));
    const album = AlbumStrip();
    // Over the lower edge only, so taps elsewhere reach the preview.
    const panel = Column({
      frame: [0, root.height - PANEL_HEIGHT, root.width, PANEL_HEIGHT],
      padding: 12, gap: 10, backgroundColor: '#000000a0',
    }, [picker.view, album.view]);
    Orvo.refreshAlbumStrip = () => album.refresh();
    Keyboard.addListener((key) => {
      if (key === 'r') album.refresh();
    });
    return [screen.view, panel];
  });
})();
