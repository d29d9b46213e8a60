"""Identifiers in the preferences: microphones that are away, and passwords of network cameras."""
import pytest
from harness.log_reader import Level



@pytest.mark.parametrize("microphone", ["alsa:nowhere", "pipewire:nobody", "rtsp://127.0.0.1:9/x", "Automatic"])
def test_a_microphone_that_is_away_is_no_reason_not_to_start(agent, microphone):
    agent.preferences(RecordingAudioInput=microphone, RecordingType="Audio")
    agent.start()
    assert agent.command("STATUS").fields["recordStatus"] == "0"
    lines = [line.text for line in agent.log.lines("microphone", level=Level.ERROR)]
    named = "(Automatic)" if microphone == "Automatic" else f'"{microphone}"'
    if not microphone.startswith("rtsp:"):  # whether something answers there shows at a recording
        assert lines == [f"The microphone {named} is not there: recordings are silent until it is"]
    assert not agent.log.lines(level=Level.CRITICAL)
    agent.stop()


@pytest.mark.parametrize("password", ["chalk", "ch@lk/with:chalk%"])
def test_passwords_are_shown_nowhere(agent, password):
    camera = f"rtsp://operator:{password}@127.0.0.1:9/lecture"
    agent.preferences(RecordingVideoInput=camera, RecordingAudioInput=camera)
    printed = [agent.run("-i", what) for what in ("daemon-prefs", "ad-hoc-prefs", "zq-device-list")]
    assert "'RecordingVideoInput' == 'rtsp://***@127.0.0.1:9/lecture'\n" in printed[0].stdout
    assert "video rtsp://***@127.0.0.1:9/lecture, audio rtsp://***@127.0.0.1:9/lecture" in printed[0].stderr
    agent.start()
    said = [agent.command("STATUS include_profile=true").text, agent.start_recording("UNHEARD").text]
    said += [line.text for line in agent.log.lines()]
    said += [text for result in printed for text in (result.stdout, result.stderr)]
    for text in said:
        assert "operator" not in text and "lk" not in text, text
