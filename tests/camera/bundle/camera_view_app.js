// Mounts the camera view, reports its events on the console, and shoots when asked.
Orvo.AppRegistry.registerComponent('CameraTest', () => {
  const report = (name) => (e) => console.log('event ' + name + ' ' + JSON.stringify(e.nativeEvent));
  globalThis.camera = Orvo.createView('CameraView', {
    filterSettings: { grainStrength: 0 },
    presetExtraData: { presetName: 'Golden Hour', exifUserNote: 'roll 7' },
    deviceOrientation: 'PORTRAIT',
    onReady: report('onReady'),
    onPhotoCapture: report('onPhotoCapture'),
    onPhotoSave: report('onPhotoSave'),
    onCameraSessionStatusChange: report('onCameraSessionStatusChange'),
  });
  return camera;
});

globalThis.startCamera = () => camera.update({ userPreferences: { fileExt: 'jpeg', saveOriginal: 0 } });
globalThis.shoot = () => camera.call('captureButtonPressed', 'photo-1');
