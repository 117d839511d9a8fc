#!/usr/bin/python3
"""Writes tiny stand-ins for the four ONNX models and the tokenizer of the
Florence-2 enrichment stage, under their catalog file names, with exactly the
input and output names, element types and ranks the stage uses.  They compute
simple, documented functions so that a test can predict the stage's answer.
Only python3-onnx and numpy are needed.

Usage: make_tiny_florence.py OUT_DIR [--variant V]

Files (in OUT_DIR): florence2-vision-encoder.q4f16.onnx,
florence2-vision-encoder.fp16.onnx (same graph), florence2-embed-tokens.int8.onnx,
florence2-encoder.int8.onnx, florence2-decoder-merged.int8.onnx,
florence2-tokenizer.json, and tiny-florence.json (token ids and expected texts).
With --variant only the one broken model of VARIANTS is written.

Hidden size 768, 6 decoder layers, 12 heads of 64; token 2 starts and ends.

  vision encoder   pixel_values f32 [1,3,768,768] -> image_features f32 [1,4,768]:
      one token per quadrant (top-left, top-right, bottom-left, bottom-right);
      channels 0..2 = the quadrant's mean of the three input planes, 3 = 1.
  token embedding  input_ids i64 [1,n] -> inputs_embeds f32 [1,n,768]: channel 4 = 1,
      5 = the id, 6 = 1 for "Locate", 7 = 1 for "Ġdetail", 8 = 1 for "Ġparagraph".
  text encoder     inputs_embeds f32 [1,L,768], attention_mask i64 [1,L] ->
      last_hidden_state = inputs_embeds * mask.
  merged decoder   inputs_embeds [1,1,768], encoder_hidden_states [1,L,768],
      encoder_attention_mask i64 [1,L], use_cache_branch bool [1], 24
      past_key_values.{0..5}.{decoder,encoder}.{key,value} f32 [1,12,s,64] ->
      logits [1,1,V] and the 24 present.* outputs.
    An If on use_cache_branch as in merged exports.  false: S = states * mask,
    step 0, decoder caches [1,12,1,64], encoder caches = S as [1,12,L,64].
    true: S comes back from past_key_values.0.encoder.key, step = length of
    past_key_values.0.decoder.key, decoder caches grow by one position,
    encoder caches pass through.
    colour = argmax over channels 0..2 of S summed over positions (0 red,
    1 green, 2 blue); mode = 3 with "Locate", else 2 with "Ġparagraph", else 1
    with "Ġdetail", else 0; row q = colour + 3 * mode of SEQUENCES.
    The next token is the row's token at this step when the token fed in
    (channel 5) is the one the row expects (2 at step 0) and position 0 of S is
    an image token (channel 3 = 1); otherwise 2.  Logits are one-hot; a next
    token above 3 ties with id 3, so only "highest index among equal maxima"
    picks it.  So generation goes on only while the caller feeds back its own
    tokens, returns the decoder caches and keeps the encoder caches of step 0.

Expected texts:
  red    Brief "A red square"; Standard "The image shows a red square.";
         Full "The image shows a red square. It is plain."; objects car, Car,
         person between location tokens -> car, person
  green  caption "green" repeated to the budget (32 / 64 / 96 tokens);
         objects: eight names -> the first six
  blue   Brief and Standard: the end token first (empty caption, 0 tokens);
         Full: "The key AKIAIOSFODNN7EXAMPLE is shown." (holds an AWS key);
         objects "traffic light", a blank piece, "<od>bus", <pad> ->
         traffic light, <od>bus
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
HIDDEN, LAYERS, HEADS, HEAD_DIM = 768, 6, 12, 64
S_MAX = 200  # longest row (> 128, the object budget)

SPECIALS = ["<s>", "<pad>", "</s>", "<unk>"]
WORDS = [
    "Locate", "Ġdetail", "Ġparagraph",
    "What", "Ġdoes", "Ġthe", "Ġimage", "Ġdescribe", "Describe", "Ġin", "Ġwhat", "Ġis",
    "Ġshown", "Ġwith", "Ġa", "Ġobjects", "Ġcategory", "Ġname",
    "A", "Ġred", "Ġsquare", "The", "Ġshows", "ĠIt", "Ġplain", "Ġgreen", "Ġkey", "car", "Car",
    "person", "dog", "cat", "tree", "bus", "bike", "boat", "kite", "cup", "traffic", "Ġlight",
]
ADDED = (["<mask>", "<od>", "</od>", "<ocr>", "</ocr>", "<sep>"]
         + [f"<loc_{i}>" for i in range(1000)])
SECRET = "AKIAIOSFODNN7EXAMPLE"

VARIANTS = {
    "logits-rank2": "decoder whose logits are [1,V]",
    "features-rank1": "vision encoder whose image_features are one flat row",
    "features-narrow": "vision encoder whose image_features are [1,4,8]",
}


def byte_alphabet():
    bs = (list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1))
          + list(range(ord("®"), ord("ÿ") + 1)))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return [chr(c) for c in cs]


def bpe(symbols, ranks):
    syms = list(symbols)
    while len(syms) > 1:
        best = None
        for i in range(len(syms) - 1):
            r = ranks.get((syms[i], syms[i + 1]))
            if r is not None and (best is None or r < best[0]):
                best = (r, i)
        if best is None:
            break
        i = best[1]
        syms = syms[:i] + [syms[i] + syms[i + 1]] + syms[i + 2:]
    return syms


def tokenizer():
    vocab = {t: None for t in SPECIALS}
    for c in byte_alphabet():
        vocab[c] = None
    merges = []
    # Longest words first, so a word's own merges outrank pairs of shorter words.
    for w in sorted(WORDS, key=lambda s: -len(s)):
        cur = w[0]
        for ch in w[1:]:
            if (cur, ch) not in merges:
                merges.append((cur, ch))
            cur += ch
            vocab.setdefault(cur, None)
    ranks = {m: i for i, m in enumerate(merges)}
    for w in WORDS:
        if bpe(list(w), ranks) != [w]:
            raise SystemExit(f"merge conflict for {w}")
    for t in ADDED:
        vocab[t] = None
    ids = {t: i for i, t in enumerate(vocab)}

    def special(t):
        return {"id": ids[t], "content": t, "single_word": False, "lstrip": t == "<mask>",
                "rstrip": False, "normalized": t != "<mask>", "special": True}

    tok = {
        "version": "1.0", "truncation": None, "padding": None,
        "added_tokens": [special(t) for t in SPECIALS + ADDED],
        "normalizer": None,
        "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True,
                          "use_regex": True},
        "post_processor": {"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0],
                           "trim_offsets": True, "add_prefix_space": False},
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True,
                    "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None,
                  "continuing_subword_prefix": "", "end_of_word_suffix": "", "fuse_unk": False,
                  "byte_fallback": False, "vocab": ids, "merges": [[a, b] for a, b in merges]},
    }
    return tok, ids


def sequences(ids):
    def locs(*n):
        return [f"<loc_{i}>" for i in n]
    red = {
        0: ["<s>", "A", "Ġred", "Ġsquare", "</s>"],
        1: ["<s>", "The", "Ġimage", "Ġshows", "Ġa", "Ġred", "Ġsquare", ".", "</s>"],
        2: ["<s>", "The", "Ġimage", "Ġshows", "Ġa", "Ġred", "Ġsquare", ".", "ĠIt", "Ġis",
            "Ġplain", ".", "</s>"],
        3: ["<s>", "car"] + locs(10, 20, 300, 400) + ["Car"] + locs(11, 21, 301, 401)
           + ["person"] + locs(500, 510, 900, 990) + ["</s>"],
    }
    names8 = ["dog", "cat", "tree", "bus", "bike", "boat", "kite", "cup"]
    green_obj = ["<s>"]
    for k, n in enumerate(names8):
        green_obj += [n] + locs(k, k + 100, k + 200, k + 300)
    green_obj += ["</s>"]
    blue_secret = ["<s>", "The", "Ġkey", "Ġ"] + list(SECRET) + ["Ġis", "Ġshown", ".", "</s>"]
    blue_obj = (["<s>", "traffic", "Ġlight"] + locs(1) + ["Ġ"] + locs(2)
                + ["<od>", "bus", "<pad>"] + locs(3) + ["</s>"])
    rows = {}
    for mode in range(3):
        rows[0 + 3 * mode] = red[mode]
        rows[1 + 3 * mode] = ["Ġgreen"] * S_MAX
        rows[2 + 3 * mode] = blue_secret if mode == 2 else ["</s>"]
    rows[9], rows[10], rows[11] = red[3], green_obj, blue_obj
    table = np.full((12, S_MAX), 2, np.int64)
    for q, toks in rows.items():
        seq = [ids[t] for t in toks][:S_MAX]
        table[q, :len(seq)] = seq
    prev = np.concatenate([np.full((12, 1), 2, np.int64), table[:, :-1]], axis=1)
    expected = {
        "caption": {"red": ["A red square", "The image shows a red square.",
                            "The image shows a red square. It is plain."],
                    "green": [" ".join(["green"] * b) for b in (32, 64, 96)],
                    "blue": ["", "", f"The key {SECRET} is shown."]},
        "caption_tokens": {"red": [4, 8, 12], "green": [32, 64, 96],
                           "blue": [0, 0, len(blue_secret) - 1]},
        "objects": {"red": ["car", "person"], "green": names8[:6],
                    "blue": ["traffic light", "<od>bus"]},
    }
    return table, prev, expected


def const(name, arr):
    return numpy_helper.from_array(np.asarray(arr), name)


def vi(name, elem, shape):
    return helper.make_tensor_value_info(name, elem, shape)


def model_of(graph, doc):
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                          producer_name="pruv-tiny-florence")
    m.ir_version = 8
    m.doc_string = doc
    onnx.checker.check_model(m)
    return m


def vision(variant=None):
    inits = [const("shape134", np.array([1, 3, 4], np.int64)),
             const("ones", np.ones((1, 4, 1), np.float32)),
             const("zeros", np.zeros((1, 4, HIDDEN - 4), np.float32))]
    nodes = [helper.make_node("AveragePool", ["pixel_values"], ["pooled"],
                              kernel_shape=[384, 384], strides=[384, 384]),
             helper.make_node("Reshape", ["pooled", "shape134"], ["p3"]),
             helper.make_node("Transpose", ["p3"], ["p4"], perm=[0, 2, 1]),
             helper.make_node("Concat", ["p4", "ones", "zeros"], ["full"], axis=2)]
    out_shape = ["batch_size", 4, HIDDEN]
    if variant == "features-rank1":
        inits.append(const("flat", np.array([-1], np.int64)))
        nodes.append(helper.make_node("Reshape", ["full", "flat"], ["image_features"]))
        out_shape = [4 * HIDDEN]
    elif variant == "features-narrow":
        inits += [const("c0", np.array([0], np.int64)), const("c8", np.array([8], np.int64)),
                  const("ax2", np.array([2], np.int64))]
        nodes.append(helper.make_node("Slice", ["full", "c0", "c8", "ax2"], ["image_features"]))
        out_shape = ["batch_size", 4, 8]
    else:
        nodes.append(helper.make_node("Identity", ["full"], ["image_features"]))
    g = helper.make_graph(nodes, "tiny_florence_vision",
                          [vi("pixel_values", TensorProto.FLOAT, ["batch_size", 3, 768, 768])],
                          [vi("image_features", TensorProto.FLOAT, out_shape)], inits)
    return model_of(g, "tiny Florence-2 vision encoder stand-in: four quadrant tokens")


def embed(ids):
    V = len(ids)
    T = np.zeros((V, HIDDEN), np.float32)
    T[:, 4] = 1.0
    T[:, 5] = np.arange(V, dtype=np.float32)
    T[ids["Locate"], 6] = 1.0
    T[ids["Ġdetail"], 7] = 1.0
    T[ids["Ġparagraph"], 8] = 1.0
    nodes = [helper.make_node("Gather", ["table", "input_ids"], ["inputs_embeds"], axis=0)]
    g = helper.make_graph(nodes, "tiny_florence_embed",
                          [vi("input_ids", TensorProto.INT64, ["batch_size", "sequence_length"])],
                          [vi("inputs_embeds", TensorProto.FLOAT,
                              ["batch_size", "sequence_length", HIDDEN])], [const("table", T)])
    return model_of(g, "tiny Florence-2 token embedding stand-in")


def encoder():
    nodes = [helper.make_node("Cast", ["attention_mask"], ["m"], to=TensorProto.FLOAT),
             helper.make_node("Unsqueeze", ["m", "ax2"], ["m3"]),
             helper.make_node("Mul", ["inputs_embeds", "m3"], ["last_hidden_state"])]
    g = helper.make_graph(nodes, "tiny_florence_encoder",
                          [vi("inputs_embeds", TensorProto.FLOAT,
                              ["batch_size", "encoder_sequence_length", HIDDEN]),
                           vi("attention_mask", TensorProto.INT64,
                              ["batch_size", "encoder_sequence_length"])],
                          [vi("last_hidden_state", TensorProto.FLOAT,
                              ["batch_size", "encoder_sequence_length", HIDDEN])],
                          [const("ax2", np.array([2], np.int64))])
    return model_of(g, "tiny Florence-2 text encoder stand-in: inputs_embeds * mask")


def kv_names():
    past, present = [], []
    for i in range(LAYERS):
        for side in ("decoder", "encoder"):
            for kv in ("key", "value"):
                past.append(f"past_key_values.{i}.{side}.{kv}")
                present.append(f"present.{i}.{side}.{kv}")
    return past, present


def decoder(ids, table, prev, variant=None):
    V = len(ids)
    past, present = kv_names()
    i64 = lambda name, v: const(name, np.array(v, np.int64))  # noqa: E731
    inits = [
        const("table_flat", table.reshape(-1)), const("prev_flat", prev.reshape(-1)),
        i64("smax", S_MAX), i64("smax_1", S_MAX - 1), i64("three", 3), i64("zero_i", 0),
        i64("depth", V), const("onehot_vals", np.array([0.0, 1.0], np.float32)),
        i64("unk_id", 3), i64("ax1", [1]), i64("ax2", [2]),
        i64("ch_rgb", [0, 1, 2]), i64("ch_flags", [6, 7, 8]),
        const("flag_weights", np.array([[3.0], [1.0], [2.0]], np.float32)),
        const("half", np.array(0.5, np.float32)),
        i64("s0", [0]), i64("s1", [1]), i64("s2", [2]), i64("s3", [3]), i64("s4", [4]),
        i64("s5", [5]), i64("s6", [6]),
        i64("to_1lhd", [1, -1, HEADS, HEAD_DIM]), i64("to_1l768", [1, -1, HIDDEN]),
        const("new_kv", np.zeros((1, HEADS, 1, HEAD_DIM), np.float32)),
        i64("three_1", [3]), i64("two_1", [2]), i64("unk_1", [3]),
    ]

    def branch(use_cache):
        n = []
        sfx = "_c" if use_cache else "_n"
        if use_cache:
            n.append(helper.make_node("Transpose", ["past_key_values.0.encoder.key"], ["c_t"],
                                      perm=[0, 2, 1, 3]))
            n.append(helper.make_node("Reshape", ["c_t", "to_1l768"], ["S_c"]))
            n.append(helper.make_node("Shape", ["past_key_values.0.decoder.key"], ["pshape"]))
            n.append(helper.make_node("Slice", ["pshape", "s2", "s3"], ["step1_c"]))
            for p, q in zip(past, present):
                if ".decoder." in p:
                    n.append(helper.make_node("Concat", [p, "new_kv"], [q + sfx], axis=2))
                else:
                    n.append(helper.make_node("Identity", [p], [q + sfx]))
        else:
            n.append(helper.make_node("Cast", ["encoder_attention_mask"], ["em"],
                                      to=TensorProto.FLOAT))
            n.append(helper.make_node("Unsqueeze", ["em", "ax2"], ["em3"]))
            n.append(helper.make_node("Mul", ["encoder_hidden_states", "em3"], ["S_n"]))
            n.append(helper.make_node("Reshape", ["S_n", "to_1lhd"], ["S_r"]))
            n.append(helper.make_node("Transpose", ["S_r"], ["enc_kv"], perm=[0, 2, 1, 3]))
            n.append(helper.make_node("Reshape", ["zero_i", "ax1"], ["step1_n"]))
            for p, q in zip(past, present):
                src = "new_kv" if ".decoder." in p else "enc_kv"
                n.append(helper.make_node("Identity", [src], [q + sfx]))
        outs = [vi("S" + sfx, TensorProto.FLOAT, None), vi("step1" + sfx, TensorProto.INT64, None)]
        outs += [vi(q + sfx, TensorProto.FLOAT, None) for q in present]
        return helper.make_graph(n, "cache" if use_cache else "no_cache", [], outs)

    nodes = [
        helper.make_node("Squeeze", ["use_cache_branch"], ["use_cache_scalar"]),
        helper.make_node("If", ["use_cache_scalar"], ["S", "step1"] + present,
                         then_branch=branch(True), else_branch=branch(False)),
        helper.make_node("Gather", ["S", "ch_rgb"], ["S_rgb"], axis=2),
        helper.make_node("ReduceSum", ["S_rgb", "ax1"], ["rgb_sum"], keepdims=0),
        helper.make_node("ArgMax", ["rgb_sum"], ["colour"], axis=1, keepdims=0),
        helper.make_node("Gather", ["S", "ch_flags"], ["S_fl"], axis=2),
        helper.make_node("ReduceSum", ["S_fl", "ax1"], ["fl_sum"], keepdims=0),
        helper.make_node("Greater", ["fl_sum", "half"], ["fl_on"]),
        helper.make_node("Cast", ["fl_on"], ["fl_f"], to=TensorProto.FLOAT),
        helper.make_node("MatMul", ["fl_f", "flag_weights"], ["mode_sum"]),
        helper.make_node("Cast", ["mode_sum"], ["mode_raw"], to=TensorProto.INT64),
        helper.make_node("Reshape", ["mode_raw", "ax1"], ["mode_r"]),
        helper.make_node("Min", ["mode_r", "three_1"], ["mode"]),
        helper.make_node("Mul", ["mode", "three"], ["mode3"]),
        helper.make_node("Add", ["colour", "mode3"], ["q"]),
        helper.make_node("Min", ["step1", "smax_1"], ["step_c"]),
        helper.make_node("Mul", ["q", "smax"], ["row"]),
        helper.make_node("Add", ["row", "step_c"], ["idx"]),
        helper.make_node("Gather", ["table_flat", "idx"], ["want_next"], axis=0),
        helper.make_node("Gather", ["prev_flat", "idx"], ["want_prev"], axis=0),
        helper.make_node("Slice", ["inputs_embeds", "s5", "s6", "ax2"], ["fed_f"]),
        helper.make_node("Reshape", ["fed_f", "ax1"], ["fed_f1"]),
        helper.make_node("Round", ["fed_f1"], ["fed_r"]),
        helper.make_node("Cast", ["fed_r"], ["fed"], to=TensorProto.INT64),
        helper.make_node("Equal", ["fed", "want_prev"], ["fed_ok"]),
        helper.make_node("Slice", ["S", "s3", "s4", "ax2"], ["S_mark"]),
        helper.make_node("Slice", ["S_mark", "s0", "s1", "ax1"], ["S_mark0"]),
        helper.make_node("Reshape", ["S_mark0", "ax1"], ["mark0"]),
        helper.make_node("Greater", ["mark0", "half"], ["image_first"]),
        helper.make_node("And", ["fed_ok", "image_first"], ["ok"]),
        helper.make_node("Where", ["ok", "want_next", "two_1"], ["next"]),
        helper.make_node("OneHot", ["next", "depth", "onehot_vals"], ["oh_next"], axis=-1),
        helper.make_node("Greater", ["next", "unk_id"], ["tie_on"]),
        helper.make_node("Cast", ["tie_on"], ["tie_f"], to=TensorProto.FLOAT),
        helper.make_node("OneHot", ["unk_1", "depth", "onehot_vals"], ["oh_unk"], axis=-1),
        helper.make_node("Unsqueeze", ["tie_f", "ax1"], ["tie_f2"]),
        helper.make_node("Mul", ["oh_unk", "tie_f2"], ["oh_unk_on"]),
        helper.make_node("Max", ["oh_next", "oh_unk_on"], ["logits_flat"]),
    ]
    if variant == "logits-rank2":
        inits.append(i64("logits_shape", [1, V]))
        logits_vi = vi("logits", TensorProto.FLOAT, ["batch_size", V])
    else:
        inits.append(i64("logits_shape", [1, 1, V]))
        logits_vi = vi("logits", TensorProto.FLOAT,
                       ["batch_size", "decoder_sequence_length", V])
    nodes.append(helper.make_node("Reshape", ["logits_flat", "logits_shape"], ["logits"]))

    inputs = [vi("encoder_attention_mask", TensorProto.INT64,
                 ["batch_size", "encoder_sequence_length"]),
              vi("encoder_hidden_states", TensorProto.FLOAT,
                 ["batch_size", "encoder_sequence_length", HIDDEN]),
              vi("inputs_embeds", TensorProto.FLOAT,
                 ["batch_size", "decoder_sequence_length", HIDDEN])]
    for p in past:
        seq = "past_decoder_sequence_length" if ".decoder." in p else "encoder_sequence_length_out"
        inputs.append(vi(p, TensorProto.FLOAT, ["batch_size", HEADS, seq, HEAD_DIM]))
    inputs.append(vi("use_cache_branch", TensorProto.BOOL, [1]))
    outputs = [logits_vi]
    for q in present:
        seq = "past_decoder_sequence_length + 1" if ".decoder." in q else \
            "encoder_sequence_length_out"
        outputs.append(vi(q, TensorProto.FLOAT, ["batch_size", HEADS, seq, HEAD_DIM]))
    g = helper.make_graph(nodes, "tiny_florence_decoder_merged", inputs, outputs, inits)
    return model_of(g, "tiny Florence-2 merged decoder stand-in: a fixed token row per "
                       "image colour and prompt")


def main(argv):
    if len(argv) < 2 or argv[1].startswith("-"):
        raise SystemExit(__doc__)
    out, variant = argv[1], None
    if len(argv) == 4 and argv[2] == "--variant" and argv[3] in VARIANTS:
        variant = argv[3]
    elif len(argv) != 2:
        raise SystemExit("unknown arguments; variants: " + ", ".join(VARIANTS))
    os.makedirs(out, exist_ok=True)
    tok, ids = tokenizer()
    table, prev, expected = sequences(ids)

    def save(name, model):
        onnx.save(model, os.path.join(out, name))

    if variant == "logits-rank2":
        save("florence2-decoder-merged.int8.onnx", decoder(ids, table, prev, variant))
        return
    if variant:
        save("florence2-vision-encoder.q4f16.onnx", vision(variant))
        return
    save("florence2-vision-encoder.q4f16.onnx", vision())
    save("florence2-vision-encoder.fp16.onnx", vision())
    save("florence2-embed-tokens.int8.onnx", embed(ids))
    save("florence2-encoder.int8.onnx", encoder())
    save("florence2-decoder-merged.int8.onnx", decoder(ids, table, prev))
    with open(os.path.join(out, "florence2-tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tok, f, ensure_ascii=False)
    facts = {"vocab_size": len(ids), "image_tokens": 4, "expected": expected,
             "ids": {t: ids[t] for t in ("<s>", "<pad>", "</s>", "<unk>", "<od>", "<loc_0>")}}
    with open(os.path.join(out, "tiny-florence.json"), "w", encoding="utf-8") as f:
        json.dump(facts, f, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv)
