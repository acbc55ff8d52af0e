// The app's script. For now it has one screen, the look preview: a sample picture shipped in
// the bundle, shown full screen through a film look, stepped from the keyboard. The camera
// screen joins it later as a screen of its own.
(function () {
  const { AppRegistry, Keyboard, createView } = Orvo;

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

  const KEYS = 'left/right: sample, up/down: look, o or a tap: original, 1-4: pick a slider, -/=: move it, 0: reset';

  function wrap(i, n) {
    return ((i % n) + n) % n;
  }
  function round(x) {
    return Math.round(x * 100) / 100;
  }

  // The look-preview screen: one native "FilterPreview" filling `root`.
  function LookPreviewScreen(root) {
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
      state.look = wrap(state.look + step, LOOKS.length);
      state.adjustments = {};
      preview.update({ filterSettings: filterSettings() });
      console.log('Look preview: ' + describe());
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

    return { view: preview, stop: stopListening };
  }

  AppRegistry.registerComponent('Orvo', (props, root) => {
    console.log('Orvo: ' + root.width + ' x ' + root.height + ' points, keys: ' + KEYS);
    return LookPreviewScreen(root).view;
  });
})();
