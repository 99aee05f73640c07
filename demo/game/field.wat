;; The seed field's motion: every seed drifts, slows, rides the breeze
;; (the bigger, the faster) and wraps around the field's edges. The page
;; draws what this leaves in linear memory.
;;
;; A seed is five f32 values at 20-byte strides from address 0:
;;   x, y, dx, dy, r
(module
  (memory (export "memory") 1)
  (global $count (mut i32) (i32.const 0))
  (global $rng (mut i32) (i32.const 1))

  ;; A page holds this many seeds.
  (global $maxSeeds i32 (i32.const 3276))
  ;; Drift lost per frame; a scattered field settles in about ten seconds.
  (global $damping f32 (f32.const 0.995))
  ;; A breeze, in pixels per frame, keeps a settled field moving.
  (global $breeze f32 (f32.const 0.12))

  ;; xorshift32, as a float in [0, 1).
  (func $random (result f32)
    (local $x i32)
    (local.set $x (global.get $rng))
    (local.set $x (i32.xor (local.get $x) (i32.shl (local.get $x) (i32.const 13))))
    (local.set $x (i32.xor (local.get $x) (i32.shr_u (local.get $x) (i32.const 17))))
    (local.set $x (i32.xor (local.get $x) (i32.shl (local.get $x) (i32.const 5))))
    (global.set $rng (local.get $x))
    (f32.mul (f32.convert_i32_u (i32.shr_u (local.get $x) (i32.const 8)))
             (f32.const 5.9604645e-8)))

  ;; A value that has left [0, size) comes back in from the other side.
  (func $wrap (param $v f32) (param $size f32) (result f32)
    (if (f32.lt (local.get $v) (f32.const 0))
      (then (local.set $v (f32.add (local.get $v) (local.get $size)))))
    (if (f32.ge (local.get $v) (local.get $size))
      (then (local.set $v (f32.sub (local.get $v) (local.get $size)))))
    (local.get $v))

  ;; Lays out `count` seeds at random over a width by height field and
  ;; returns how many there are (at most what one page holds).
  (func (export "init") (param $n i32) (param $width f32) (param $height f32)
                        (param $seed i32) (result i32)
    (local $p i32)
    (local $end i32)
    (if (i32.gt_u (local.get $n) (global.get $maxSeeds))
      (then (local.set $n (global.get $maxSeeds))))
    ;; xorshift never leaves zero.
    (global.set $rng (select (local.get $seed) (i32.const 1) (local.get $seed)))
    (global.set $count (local.get $n))
    (local.set $end (i32.mul (local.get $n) (i32.const 20)))
    (block $done
      (loop $next
        (br_if $done (i32.ge_u (local.get $p) (local.get $end)))
        (f32.store offset=0 (local.get $p) (f32.mul (call $random) (local.get $width)))
        (f32.store offset=4 (local.get $p) (f32.mul (call $random) (local.get $height)))
        (f32.store offset=8 (local.get $p)
          (f32.mul (f32.sub (call $random) (f32.const 0.5)) (f32.const 0.6)))
        (f32.store offset=12 (local.get $p)
          (f32.mul (f32.sub (call $random) (f32.const 0.5)) (f32.const 0.6)))
        (f32.store offset=16 (local.get $p)
          (f32.add (f32.const 2) (f32.mul (call $random) (f32.const 4))))
        (local.set $p (i32.add (local.get $p) (i32.const 20)))
        (br $next)))
    (global.get $count))

  ;; One frame of motion.
  (func (export "step") (param $width f32) (param $height f32)
    (local $p i32)
    (local $end i32)
    (local.set $end (i32.mul (global.get $count) (i32.const 20)))
    (block $done
      (loop $next
        (br_if $done (i32.ge_u (local.get $p) (local.get $end)))
        (f32.store offset=0 (local.get $p)
          (call $wrap (f32.add (f32.load offset=0 (local.get $p))
                               (f32.add (f32.load offset=8 (local.get $p))
                                        (f32.mul (global.get $breeze)
                                                 (f32.load offset=16 (local.get $p)))))
                      (local.get $width)))
        (f32.store offset=4 (local.get $p)
          (call $wrap (f32.add (f32.load offset=4 (local.get $p))
                               (f32.load offset=12 (local.get $p)))
                      (local.get $height)))
        (f32.store offset=8 (local.get $p)
          (f32.mul (f32.load offset=8 (local.get $p)) (global.get $damping)))
        (f32.store offset=12 (local.get $p)
          (f32.mul (f32.load offset=12 (local.get $p)) (global.get $damping)))
        (local.set $p (i32.add (local.get $p) (i32.const 20)))
        (br $next))))

  ;; Multiplies every seed's drift: the player's click.
  (func (export "scatter") (param $factor f32)
    (local $p i32)
    (local $end i32)
    (local.set $end (i32.mul (global.get $count) (i32.const 20)))
    (block $done
      (loop $next
        (br_if $done (i32.ge_u (local.get $p) (local.get $end)))
        (f32.store offset=8 (local.get $p)
          (f32.mul (f32.load offset=8 (local.get $p)) (local.get $factor)))
        (f32.store offset=12 (local.get $p)
          (f32.mul (f32.load offset=12 (local.get $p)) (local.get $factor)))
        (local.set $p (i32.add (local.get $p) (i32.const 20)))
        (br $next))))
)
