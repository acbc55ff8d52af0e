// The app's script: for now one full-screen picture from the bundle under a title band, to
// show the road from the bundle to native views.
(function () {
  const { AppRegistry, createView } = Orvo;

  AppRegistry.registerComponent('Orvo', (props, root) => {
    console.log('Orvo: mounting, native views: ' + Orvo.views.join(', '));
    let taps = 0;
    const band = createView('View', { backgroundColor: '#1b1b1bcc', frame: [0, 0, root.width, 110] });
    const screen = createView('View', {
      backgroundColor: '#20262e',
      onTap: (e) => {
        taps += 1;
        console.log('Orvo: tap ' + taps + ' at ' + Math.round(e.nativeEvent.x) + ', ' + Math.round(e.nativeEvent.y));
        band.update({ backgroundColor: taps % 2 ? '#c0392bcc' : '#1b1b1bcc' });
      },
    }, [
      createView('ImageView', { source: 'launch.png', contentMode: 2 }),
      band,
    ]);
    console.log('Orvo: mounted');
    return screen;
  });
})();
